# The repository's list of domestic services (geo-src/domestic.txt) becomes one string literal
# per entry in generated/DomesticList.inc, which tunnel/geo/RouteLists.cpp includes. Read when
# CMake configures; an edit of the list configures again.
set(TARVELO_DOMESTIC_LIST ${CMAKE_SOURCE_DIR}/geo-src/domestic.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVELO_DOMESTIC_LIST})

file(STRINGS ${TARVELO_DOMESTIC_LIST} domestic_lines ENCODING UTF-8)
set(domestic_entries "")
foreach(line IN LISTS domestic_lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
        continue()
    endif()
    if(NOT line MATCHES "^(full:)?[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
        message(FATAL_ERROR "geo-src/domestic.txt: not a domain name entry: '${line}'")
    endif()
    string(APPEND domestic_entries "    \"${line}\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/DomesticList.inc
    CONTENT "// Generated from geo-src/domestic.txt; do not edit.\n${domestic_entries}")
