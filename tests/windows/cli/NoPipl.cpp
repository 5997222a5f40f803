// A DLL exporting the entry point under its usual name but carrying no PiPL resource, so a host
// cannot know that it is an effect or what its entry point is.
extern "C" __declspec(dllexport) int EffectMain() { return 0; }
