// A DLL whose PiPL names EffectMain as its entry point, while it exports another function only.
extern "C" __declspec(dllexport) int SomethingElse() { return 0; }
