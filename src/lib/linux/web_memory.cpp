#include "lib/linux/web_memory.h"

#include <cstdio>

namespace corvantis::shell {

namespace {

WebKitMemoryPressureSettings* pressure_settings(const MemoryLimits& limits) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limits.limit_mib);
  // Strict first: the setter refuses a conservative threshold at or above the strict one.
  webkit_memory_pressure_settings_set_strict_threshold(settings, limits.strict);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, limits.conservative);
  return settings;
}

}  // namespace

std::filesystem::path web_process_extension_folder() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path().parent_path() / "lib" / "corvantis-desktop-web-process";
}

WebKitWebContext* new_lean_web_context() {
  WebKitMemoryPressureSettings* network = pressure_settings(kNetworkProcessLimits);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);

  WebKitMemoryPressureSettings* web = pressure_settings(kWebProcessLimits);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  // One small page, loaded once from memory: the smallest caches are enough.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without the module the page works the same; its web process only keeps more memory.
  std::error_code ec;
  const auto folder = web_process_extension_folder();
  if (!folder.empty() && std::filesystem::is_directory(folder, ec))
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  else
    std::fprintf(stderr, "the web process module is missing (%s): the page keeps more memory\n",
                 folder.c_str());
  return context;
}

void apply_lean_settings(WebKitSettings* settings) {
  // A page of forms and lists gains nothing from accelerated compositing, and on machines
  // without a GPU it costs a software GL stack in the web process (about 80 MiB here) and a
  // slower first paint.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
}

}  // namespace corvantis::shell
