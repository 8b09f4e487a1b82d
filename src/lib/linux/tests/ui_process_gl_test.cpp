#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/linux/ui_process_gl.h"

namespace corvantis::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Each case: the session's own GDK_GL and EGL vendor list before the program starts.
struct Session {
  std::optional<std::string> gdk_gl;
  std::optional<std::string> egl_vendors;
};

class UiProcessGlTest : public ::testing::TestWithParam<Session> {
 protected:
  void SetUp() override {
    saved_ = {env("GDK_GL"), env("__EGL_VENDOR_LIBRARY_FILENAMES")};
    set_env("GDK_GL", GetParam().gdk_gl);
    set_env("__EGL_VENDOR_LIBRARY_FILENAMES", GetParam().egl_vendors);
  }
  void TearDown() override {
    set_env("GDK_GL", saved_.gdk_gl);
    set_env("__EGL_VENDOR_LIBRARY_FILENAMES", saved_.egl_vendors);
  }
  Session saved_;
};

TEST_P(UiProcessGlTest, SwitchesGlOffForThisProcessAndGivesChildrenTheSessionsEnvironment) {
  const Session session = GetParam();
  UiProcessGl gl = UiProcessGl::withhold();
  // While GTK and WebKit start: the session's own values stand, the rest keep GL off.
  EXPECT_EQ(env("GDK_GL"), session.gdk_gl.value_or("disable"));
  EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), session.egl_vendors.value_or(""));

  gl.release();
  EXPECT_EQ(env("GDK_GL"), session.gdk_gl);
  EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), session.egl_vendors);
  EXPECT_TRUE(gl.withheld().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, UiProcessGlTest,
    ::testing::Values(Session{std::nullopt, std::nullopt}, Session{"gles", std::nullopt},
                      Session{std::nullopt, "/etc/glvnd/egl_vendor.d/50_mesa.json"},
                      Session{"", "/usr/share/glvnd/egl_vendor.d/10_nvidia.json"}));

}  // namespace
}  // namespace corvantis::shell
