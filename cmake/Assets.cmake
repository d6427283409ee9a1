# Fills the build's asset/ folder at build time: the region flags come from Debian's
# iso-flags-svg, the icons are rendered from the SVG drawings in asset-src/ at 2x. Programs run
# from the build tree find it through app_location::find(), so no path is compiled in and two
# build trees of one checkout never write into the same folder.
set(TARVELO_ASSET_DIR ${CMAKE_BINARY_DIR}/asset)
file(MAKE_DIRECTORY ${TARVELO_ASSET_DIR})
set(FLAG_SOURCE_DIR /usr/share/iso-flags-svg/country-4x3 CACHE PATH "iso-flags-svg folder")
set(TARVELO_FLAGS AU CA DE FR GB HK ID IN JP KR SE SG US VN)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(asset_outputs)
foreach(code IN LISTS TARVELO_FLAGS)
    string(TOLOWER ${code} lower)
    set(out ${TARVELO_ASSET_DIR}/${code}.svg)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy ${FLAG_SOURCE_DIR}/${lower}.svg ${out}
        DEPENDS ${FLAG_SOURCE_DIR}/${lower}.svg
        COMMENT "Flag ${code}.svg" VERBATIM)
    list(APPEND asset_outputs ${out})
endforeach()

# name:pixel size (twice the largest size the UI shows it at)
set(TARVELO_ICONS icon:256 home:48 nodes:48 settings:48 network:96
    weeks:72 media:64 device:64 play:64)
foreach(entry IN LISTS TARVELO_ICONS)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 px)
    set(src ${CMAKE_SOURCE_DIR}/asset-src/${name}.svg)
    set(out ${TARVELO_ASSET_DIR}/${name}.png)
    add_custom_command(OUTPUT ${out}
        COMMAND ${RSVG_CONVERT} -w ${px} -h ${px} -o ${out} ${src}
        DEPENDS ${src}
        COMMENT "Icon ${name}.png" VERBATIM)
    list(APPEND asset_outputs ${out})
endforeach()

add_custom_target(tarvelo_assets ALL DEPENDS ${asset_outputs})
