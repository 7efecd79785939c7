// A shared library that exports no entry point: loading it must be refused.
extern "C" int vokhost_empty_module_marker() { return 0; }
