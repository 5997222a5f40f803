// A loadable library without EffectMain.

extern "C" __attribute__((visibility("default"))) int NotAnEffect() { return 1; }
