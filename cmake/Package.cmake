# The Debian package, made from the install rules: `cmake --build build --target package` (or
# `cd build && cpack`) writes build/quibrel_<version>_<arch>.deb. Depends comes from
# dpkg-shlibdeps over every program and library in it, plus what is only loaded at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Norvale")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Self-study trainer in the notification area")
set(CPACK_PACKAGE_DESCRIPTION "Quibrel asks questions from your own knowledge trees while you \
work, a little at a time. It sits in the notification area; each user keeps a knowledge store of \
their own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quibrel developers <quibrel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by name at run time, so no library reference shows them: the SVG loader the icons need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
