// Three of the four window routines: _OpenCalendar is missing.
extern "C" {
__attribute__((visibility("default"))) void _UploadInterface(const char*) {}
__attribute__((visibility("default"))) void _CutWindowBorders(void*) {}
__attribute__((visibility("default"))) void _OpenIntervalTime(void*) {}
}
