# The Debian package: `make package` (the `package` target) builds polycalc_<version>_<arch>.deb
# from the install rules, with its dependencies read off the binaries by dpkg-shlibdeps. Included
# last from the top level, once every install rule is known.
set(POLYCALC_MAINTAINER "polycalc maintainers <maintainers@polycalc.org>"
  CACHE STRING "Maintainer of the Debian package: a name and an address in angle brackets")

# Debian wants its change log and copyright beside every package's documentation; the log is
# compressed, as everything of size under /usr/share/doc is.
set(POLYCALC_CHANGELOG_DATE "Wed, 23 Dec 2026 12:00:00 +0000")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/debian/changelog.gz
  COMMAND ${GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/debian/changelog
          > ${PROJECT_BINARY_DIR}/packaging/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/debian/changelog
  COMMENT "Compressing the Debian change log")
add_custom_target(polycalc-changelog ALL
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/debian/changelog.gz
              ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME polycalc)
set(CPACK_PACKAGE_VENDOR "The polycalc developers")
set(CPACK_PACKAGE_CONTACT "${POLYCALC_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calculator for polynomials with integer coefficients")
set(CPACK_PACKAGE_DESCRIPTION [=[
polycalc loads two polynomials in one variable, P and Q, from plain text
files and shows them as lines of text. It compares them, takes the value of
Q at an integer point, and computes the derivative of P, the sum P+Q, the
square of P and the forward difference P(x+1)-P(x); it also writes files of
random polynomials. Coefficients and exponents are signed 32-bit integers,
and their arithmetic wraps around as 32-bit integers do.

Files of millions of terms are read and squared in parallel; long work shows
its progress and can be cancelled without changing anything. The window is
in Russian. The package also holds polycalc-cli, which runs the same
commands from a shell for scripts and pipelines.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${POLYCALC_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
