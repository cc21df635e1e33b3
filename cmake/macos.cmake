# Building the real programs on macOS: Objective-C++ with ARC, the frameworks,
# and signing with the hardened runtime and the helpers' two entitlements.

set(HELPERS_CODESIGN_IDENTITY "-" CACHE STRING "codesign identity for the helpers; \"-\" signs ad hoc")
set(HELPERS_ENTITLEMENTS "${PROJECT_SOURCE_DIR}/speech-helper/entitlements.plist")
# The code-signing identifiers. A helper that is its own responsible process
# keeps its privacy grants across builds only while this stays the same.
set(HELPERS_INPUT_IDENTIFIER "org.dictationhelpers.input-helper" CACHE STRING "code-signing identifier of input-helper")
set(HELPERS_SPEECH_IDENTIFIER "org.dictationhelpers.speech-helper" CACHE STRING
    "code-signing identifier of speech-helper (keep it equal to CFBundleIdentifier in speech-helper/Info.plist)")

# Objective-C++ sources of a target are compiled with ARC.
function(helpers_objc_arc target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
endfunction()

# Signs the program after each link: its own identifier, hardened runtime,
# both entitlements.
function(helpers_sign target identifier)
  if(HELPERS_CODESIGN_IDENTITY STREQUAL "-")
    set(timestamp --timestamp=none)
  else()
    set(timestamp --timestamp)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND codesign --force --sign "${HELPERS_CODESIGN_IDENTITY}" --identifier "${identifier}" --options runtime
            --entitlements "${HELPERS_ENTITLEMENTS}" ${timestamp} "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target} (hardened runtime, entitlements)"
    VERBATIM)
endfunction()
