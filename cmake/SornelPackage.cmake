# The Debian package, built by CPack from the install rules: `cpack -G DEB` in the build folder writes
# sornel_<version>_<arch>.deb. It holds the program and what the desktop needs to show it (desktop/), nothing
# else: the tests, benchmarks and tools have no install rules.

set(SORNEL_PACKAGE_MAINTAINER "QUORVEL AUDIO <sornel@quorvelaudio.com>" CACHE STRING
    "The Debian package's maintainer, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sornel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUORVEL AUDIO")
set(CPACK_PACKAGE_CONTACT "${SORNEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${SORNEL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reference pink-noise generator")
# CPack indents the lines of the extended description as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION [=[
Sornel plays a stereo pink-noise recording through the default audio
output, for calibrating speakers, balancing channels and setting
listening levels. One small window holds a button that starts the noise,
a volume slider, switches that silence the left or the right side, and
the peak level of each side in dBFS, refreshed twelve times a second.
The recording is built into the program.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; Qt's X11 platform plug-in is loaded at run time, so no library
# dependency names it, and without it no window opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The Tahoma-compatible face of the captions; without it they fall back to DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
