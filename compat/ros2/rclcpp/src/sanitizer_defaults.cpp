// Fast DDS 2.9 as packaged by Debian deletes its data readers through a base
// class pointer with a different object size (a sized-delete mismatch inside
// the library, reported by AddressSanitizer at every reader deletion). Builds
// with AddressSanitizer switch that one check off by default for programs
// using this library, so that they can test everything else; ASAN_OPTIONS
// still overrides it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
#endif
