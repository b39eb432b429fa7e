# Link dependencies of the platform's HTTP client (libcurl built on OpenSSL) and credential store
# (libsecret over the Secret Service, with the GLib main context it runs its calls on).
pkg_check_modules(ORVANE_SECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0 glib-2.0)
# PRIVATE: only platform files include their headers; a static library still passes them to the link.
target_link_libraries(orvane_platform PRIVATE CURL::libcurl PkgConfig::ORVANE_SECRET)
