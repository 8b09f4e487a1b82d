# The Microsoft Edge WebView2 SDK for the Windows shell: restored from NuGet by the .NET SDK's
# client into the build tree at configure time, never kept in the repository. Only the Windows
# shell build includes this file; the Linux build and the engine-only builds never need it.
#
# Sets:
#   CORVANTIS_WEBVIEW2_INCLUDE     the SDK's C/C++ header folder (WebView2.h)
#   CORVANTIS_WEBVIEW2_SHIM        a folder with the header names WebView2.h expects in the
#                                  letter case a case-sensitive file system needs
#   CORVANTIS_WEBVIEW2_LOADER_DLL  the x64 WebView2Loader.dll that ships beside the program
#
# The loader is taken as the DLL and loaded at run time: the static WebView2LoaderStatic.lib is
# built by MSVC and does not link with MinGW (it redefines every interface id), and loading the
# DLL ourselves keeps a missing or damaged copy a start-up error we can report.

set(CORVANTIS_WEBVIEW2_VERSION "1.0.3719.77" CACHE STRING "Pinned Microsoft.Web.WebView2 version")

set(_wv2_root "${CMAKE_BINARY_DIR}/webview2-sdk")
set(_wv2_pkg "${_wv2_root}/packages/microsoft.web.webview2/${CORVANTIS_WEBVIEW2_VERSION}")

if(NOT EXISTS "${_wv2_pkg}/build/native/include/WebView2.h")
  find_program(CORVANTIS_DOTNET dotnet)
  if(NOT CORVANTIS_DOTNET)
    message(FATAL_ERROR
      "The Windows shell needs the WebView2 SDK, restored from NuGet with the .NET SDK's client, "
      "but `dotnet` was not found. Install the .NET SDK (8 or later) and configure again.")
  endif()
  # The target framework of the installed SDK itself needs no further download.
  execute_process(COMMAND ${CORVANTIS_DOTNET} --version OUTPUT_VARIABLE _dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _dotnet_version MATCHES "^([0-9]+)\\.")
    message(FATAL_ERROR "`dotnet --version` failed; the .NET SDK is not usable.")
  endif()
  set(_tfm "net${CMAKE_MATCH_1}.0")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${CORVANTIS_WEBVIEW2_VERSION} into ${_wv2_root}")
  # A project file with one package reference: restore fetches exactly that package.
  file(WRITE "${_wv2_root}/WebView2Sdk.csproj" "<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>${_tfm}</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"[${CORVANTIS_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${CORVANTIS_DOTNET} restore "${_wv2_root}/WebView2Sdk.csproj"
            --packages "${_wv2_root}/packages"
    WORKING_DIRECTORY "${_wv2_root}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_wv2_pkg}/build/native/include/WebView2.h")
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${CORVANTIS_WEBVIEW2_VERSION} failed:\n${_out}")
  endif()
endif()

set(CORVANTIS_WEBVIEW2_INCLUDE "${_wv2_pkg}/build/native/include")
set(CORVANTIS_WEBVIEW2_LOADER_DLL "${_wv2_pkg}/build/native/x64/WebView2Loader.dll")
set(CORVANTIS_WEBVIEW2_SHIM "${_wv2_root}/shim")
# WebView2.h includes "EventToken.h"; MinGW-w64 ships it as eventtoken.h. Written only when
# its text changes: a new time stamp on every configure would rebuild every file of the shell.
file(CONFIGURE OUTPUT "${CORVANTIS_WEBVIEW2_SHIM}/EventToken.h" CONTENT "#include <eventtoken.h>\n")
