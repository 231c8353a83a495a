# The Debian package: `cpack -G DEB` in the build folder (after a full build) makes
# vistrel_<version>_<arch>.deb from the install tree. The libraries the binaries
# link come from dpkg-shlibdeps; what the program runs or loads by other means is
# listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VERSION ${VISTREL_VERSION})
set(CPACK_PACKAGE_VENDOR "the Vistrel developers")
set(CPACK_PACKAGE_CONTACT "${VISTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for film and video footage on cards, drives and folders")
# The long description in lines of Debian's width (the package's control field
# takes them as they are); CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vistrel plays film and video footage straight from camera cards, drives and
folders, frame-accurately, with the clip's source timecode and every audio
track with its level lamps. It browses volumes, folders, Panasonic P2 and Sony
XDCAM/XAVC cards with thumbnails, and offers a web player, viewing copies and
deinterlaced copies for clips the player cannot show.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vistrel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VISTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Run as child processes or opened by name at run time: ffmpeg/ffprobe (probing,
# thumbnails, copies), xdg-open and xdg-user-dir, the GStreamer plug-ins the web
# player decodes with, the CA store of the update check.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, xdg-utils, xdg-user-dirs, ca-certificates, gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-gl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pavucontrol")
include(CPack)
