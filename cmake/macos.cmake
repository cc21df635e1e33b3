# Building the real programs on macOS: Objective-C++ with ARC, the frameworks,
# and signing with the hardened runtime and the helpers' two entitlements.

set(HELPERS_CODESIGN_IDENTITY "-" CACHE STRING "codesign identity for the helpers; \"-\" signs ad hoc")
set(HELPERS_ENTITLEMENTS "${PROJECT_SOURCE_DIR}/speech-helper/entitlements.plist")
# The code-signing identifiers. A helper that is its own responsible process
# keeps its privacy grants across builds only while this stays the same.
set(HELPERS_INPUT_IDENTIFIER "org.dictationhelpers.input-helper" CACHE STRING "code-signing identifier of input-helper")
set(HELPERS_SPEECH_IDENTIFIER "org.dictationhelpers.speech-helper" CACHE STRING
    "code-signing identifier of speech-helper (keep it equal to CFBundleIdentifier in speech-helper/Info.plist)")

# The two forms of a helper: a bare executable (the default), or a minimal
# agent app bundle (Contents/MacOS/PROGRAM with its own Info.plist:
# LSUIElement, no Dock icon and no menu bar, and the same identifier; not
# background-only, which a report shows refused a tap on macOS 15), for a
# host that disclaims its helpers; see docs/macos.md.
option(HELPERS_MAC_BUNDLES "Build each helper as an agent app bundle (input-helper.app, speech-helper.app)" OFF)

# Makes the program an app bundle whose property list is TEMPLATE, with the
# identifier filled in, when bundles are asked for.
function(helpers_bundle target identifier template)
  if(HELPERS_MAC_BUNDLES)
    set_target_properties(${target} PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST "${template}"
      MACOSX_BUNDLE_GUI_IDENTIFIER "${identifier}"
      MACOSX_BUNDLE_EXECUTABLE_NAME "${target}"
      MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
      MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
  endif()
endfunction()

# Objective-C++ sources of a target are compiled with ARC.
function(helpers_objc_arc target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
endfunction()

# Signs the program after each link (the whole bundle, in that form): its
# own identifier, hardened runtime, both entitlements.
function(helpers_sign target identifier)
  if(HELPERS_MAC_BUNDLES)
    set(signed "$<TARGET_BUNDLE_DIR:${target}>")
  else()
    set(signed "$<TARGET_FILE:${target}>")
  endif()
  if(HELPERS_CODESIGN_IDENTITY STREQUAL "-")
    set(timestamp --timestamp=none)
  else()
    set(timestamp --timestamp)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND codesign --force --sign "${HELPERS_CODESIGN_IDENTITY}" --identifier "${identifier}" --options runtime
            --entitlements "${HELPERS_ENTITLEMENTS}" ${timestamp} "${signed}"
    COMMENT "Signing ${target} (hardened runtime, entitlements)"
    VERBATIM)
endfunction()
