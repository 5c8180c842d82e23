// A plug-in for the loader's tests: counts its starts in the int it is handed.
extern "C" void StpPluginInit(void* context) {
   if (context) ++*static_cast<int*>(context);
}
