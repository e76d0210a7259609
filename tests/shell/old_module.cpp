// A window module built against an older version of the seam.
extern "C" int tollvane_shell_api_version() { return 0; }
