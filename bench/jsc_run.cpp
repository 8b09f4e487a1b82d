// Runs a script in JavaScriptCore, the engine of the program's web view, outside the view:
// for benchmarks of the page's own patterns on the engine that runs them.
//
//   jsc_run SCRIPT.js      prints what the script's last expression evaluates to
#include <jsc/jsc.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jsc_run SCRIPT.js\n");
    return 2;
  }
  gchar* source = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(argv[1], &source, &length, &error)) {
    std::fprintf(stderr, "jsc_run: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  JSCContext* context = jsc_context_new();
  JSCValue* result = jsc_context_evaluate_with_source_uri(context, source,
                                                          static_cast<gssize>(length), argv[1], 1);
  int status = 0;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    char* text = jsc_exception_report(exception);
    std::fprintf(stderr, "jsc_run: %s\n", text);
    g_free(text);
    status = 1;
  } else {
    char* text = jsc_value_to_string(result);
    std::printf("%s\n", text);
    g_free(text);
  }
  g_object_unref(result);
  g_object_unref(context);
  g_free(source);
  return status;
}
