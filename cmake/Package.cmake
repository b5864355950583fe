# The Debian package, made from the install rules: `cmake --build build --target package` (or
# `cd build && cpack`) writes build/quibrel_<version>_<arch>.deb. Depends comes from
# dpkg-shlibdeps over every program and library in it, plus what is only loaded at run time.
#
# The maintainer is whoever builds and signs for the package, so it is set when configuring:
#   cmake -B build -DQUIBREL_MAINTAINER="Jane Doe <jane@example.org>"
# The address goes into the control file and the changelog alike.
set(QUIBREL_MAINTAINER "Quibrel developers <quibrel-dev@norvale.example>"
  CACHE STRING "Maintainer of the Debian package: a name and a mail address")

# What Debian asks of every package besides the program: the copyright in its machine-readable
# form; the changelog, named as a native package's since the packaging is made with the sources
# (so the version carries no Debian revision); a manual page per command; both compressed
# without a name or time stamp, so rebuilding gives the same bytes; and the AppStream record
# that software centres list.
find_program(QUIBREL_GZIP gzip REQUIRED)
set(package_src ${PROJECT_SOURCE_DIR}/data/package)
set(package_out ${CMAKE_BINARY_DIR}/package-docs)
set(package_docs)
# gzipped(SOURCE NAME): SOURCE configured to package_out/NAME, then compressed beside it.
function(gzipped source name)
  configure_file(${source} ${package_out}/${name} @ONLY)
  add_custom_command(OUTPUT ${package_out}/${name}.gz
    COMMAND ${QUIBREL_GZIP} -9nkf ${package_out}/${name}
    DEPENDS ${package_out}/${name} VERBATIM)
  set(package_docs ${package_docs} ${package_out}/${name}.gz PARENT_SCOPE)
endfunction()
gzipped(${package_src}/changelog.in changelog)
foreach(program Quibrel quibrel-store PagrinBrowser)
  gzipped(${PROJECT_SOURCE_DIR}/data/man/${program}.1 ${program}.1)
endforeach()
configure_file(${package_src}/org.quibrel.Trainer.metainfo.xml.in
  ${package_out}/org.quibrel.Trainer.metainfo.xml @ONLY)
add_custom_target(package-docs ALL DEPENDS ${package_docs})

install(FILES ${package_src}/copyright ${package_out}/changelog.gz DESTINATION share/doc/quibrel)
install(FILES ${package_out}/Quibrel.1.gz ${package_out}/quibrel-store.1.gz
  ${package_out}/PagrinBrowser.1.gz DESTINATION share/man/man1)
install(FILES ${package_out}/org.quibrel.Trainer.metainfo.xml DESTINATION share/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Norvale")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Self-study trainer in the notification area")
# Lines of the extended description stay within 80 columns once indented.
set(CPACK_PACKAGE_DESCRIPTION "Quibrel asks questions from your own knowledge trees while you
work, a little at a time. It sits in the notification area; each user keeps
a knowledge store of their own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUIBREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by name at run time, so no library reference shows them: the SVG loader the icons need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack gives any package with a shared object below /usr/lib maintainer scripts that run
# ldconfig, even for modules in a private folder that the loader's cache never lists. Naming
# scripts of our own turns those off; they do not exist, so the package has none (CPack warns
# about the missing files, harmlessly).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_out}/no-maintainer-script/postinst
  ${package_out}/no-maintainer-script/postrm)
include(CPack)
