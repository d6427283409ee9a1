# The node payload key is written into the programs scrambled only: byte i of the key XOR
# (base XOR i mod 256), so neither its hex digits nor its raw bytes are in any binary
# (api/KeyStore.cpp turns it back). The base is one value for the whole build.
set(TARVELO_PAYLOAD_KEY_BASE 167)

# Sets <prefix>_SCRAMBLED (the scrambled bytes as "0x..," list) and <prefix>_SIZE (0 or 32) in
# the caller's scope from `hex`, a key of 64 hexadecimal digits or nothing.
function(tarvelo_scramble_payload_key hex prefix)
    set(bytes "")
    set(size 0)
    if(NOT hex STREQUAL "")
        if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
            message(FATAL_ERROR "TARVELO_PAYLOAD_KEY must be 64 hexadecimal digits")
        endif()
        string(LENGTH "${hex}" digits)
        if(NOT digits EQUAL 64)
            message(FATAL_ERROR "TARVELO_PAYLOAD_KEY must be 64 hexadecimal digits, not ${digits}")
        endif()
        foreach(i RANGE 31)
            math(EXPR offset "${i} * 2")
            string(SUBSTRING "${hex}" ${offset} 2 pair)
            math(EXPR scrambled "0x${pair} ^ (${TARVELO_PAYLOAD_KEY_BASE} ^ ${i})"
                OUTPUT_FORMAT HEXADECIMAL)
            string(APPEND bytes "${scrambled},")
        endforeach()
        set(size 32)
    endif()
    set(${prefix}_SCRAMBLED "${bytes}" PARENT_SCOPE)
    set(${prefix}_SIZE ${size} PARENT_SCOPE)
endfunction()
