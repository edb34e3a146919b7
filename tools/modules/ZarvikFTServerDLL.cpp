// Stand-in for the file-transfer server module.  Its entry points are added
// with the file-transfer feature.
extern "C" __attribute__((visibility("default"))) int ZarvikModuleVersion() { return 1; }
