#include "lib/windows/win_shell.h"

#include <windows.h>
// windows.h first: these need its types.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "WebView2.h"
#include "lib/app_config.h"
#include "lib/sampling_thread.h"
#include "lib/save_text_file.h"
#include "lib/shell_core.h"
#include "lib/windows/com_callback.h"
#include "lib/windows/memory_target.h"
#include "lib/windows/resource_ids.h"
#include "lib/windows/run_key_autostart.h"
#include "lib/windows/runtime_missing.h"
#include "lib/windows/save_dialog.h"
#include "lib/windows/single_instance.h"
#include "lib/windows/webview_glue.h"
#include "lib/windows/webview_loader.h"
#include "lib/windows/wide_text.h"
#include "lib/windows/window_placement.h"
#include "platform/windows/data_folder.h"
#include "platform/windows/durable_file.h"
#include "platform/windows/foreground.h"
#include "platform/windows/idle.h"
#include "platform/windows/system.h"

namespace corvantis::shell {

namespace {

constexpr wchar_t kWindowClass[] = L"com.arvelmont.corvantis-desktop.main";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kEnvironmentFailed = WM_APP + 2;
constexpr UINT kBrowserExited = WM_APP + 3;

constexpr wchar_t kCrashTitle[] = L"Corvantis";
constexpr wchar_t kCrashText[] = L"Corvantis se cerró inesperadamente. Vuelve a abrirlo.";
constexpr wchar_t kUnresponsiveText[] =
    L"La ventana de Corvantis no responde.\n\n¿Recargarla ahora? Lo ya guardado no se pierde. "
    L"Elija «No» para seguir esperando.";

// Set while the program ends with a message on screen: the window's own work (tasks, web-view
// events) stops, as the box's loop would otherwise run it.
bool g_ending = false;

// Where a windowed program's messages are seen: a box, owned by the window when there is one.
void show_error_box(HWND owner, const std::wstring& text, const wchar_t* title) {
  g_ending = true;
  MessageBoxW(owner && IsWindow(owner) ? owner : nullptr, text.c_str(), title,
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// `shown`: the message box is shown unless a dialog of its own already told the user.
[[noreturn]] void fail_startup(const std::string& cause, HWND owner = nullptr, bool shown = true) {
  const std::string message = startup_failure_message(cause);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (shown) show_error_box(owner, to_wide(message), kCrashTitle);
  // Nothing is saved and no destructor runs: the web view's threads may still be working.
  _exit(kStartupFailureStatus);
}

[[noreturn]] void crash_exit(HWND owner, const std::string& cause) {
  std::fprintf(stderr, "corvantis: %s\n", cause.c_str());
  std::fflush(stderr);
  show_error_box(owner, kCrashText, kCrashTitle);
  _exit(1);
}

// The web view's own data (cache, local storage of the page) lives in the local, not the
// roaming, application data folder: it is per machine and may be large.
std::wstring web_view_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)))
    folder = std::wstring(local) + L"\\" + to_wide(kIdentifier) + L"\\EBWebView";
  CoTaskMemFree(local);
  return folder;
}

class WindowsShell final : public WebViewHost {
 public:
  WindowsShell(const AppContext& context, const std::vector<std::string>& args)
      : core_(context, *this, args) {}

  bool create_window();
  void start_web_view(const WebView2Loader& loader);
  // Loads the store on a worker while the loop runs; a failure ends the start with a message.
  void start_setup();
  ShellCore& core() { return core_; }

  // WebViewHost
  void evaluate_script(const std::string& script) override {
    if (glue_) glue_->evaluate_script(script);
  }
  void post_to_ui(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunTasks, 0, 0);
  }
  std::optional<std::string> open_external(const std::string& url) override {
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return std::nullopt;
    return "Failed to open url " + url + ": ShellExecute error " + std::to_string(result);
  }
  void present_window() override {
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
  }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void run_tasks();
  void fit_web_view();
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  // A web view step failed: a failed start, unless the user closed the window meanwhile (the
  // web view then fails with E_ABORT inside DestroyWindow), or the end of a program whose web
  // view could not be brought back.
  [[noreturn]] void web_view_failed(const std::string& cause);
  // The environment or the web view could not be made: once more from a new environment when
  // that may help, else a failed start.
  void creation_failed(HRESULT result, const std::string& cause);
  void recreate_web_view();

  ShellCore core_;
  HWND window_ = nullptr;
  WebView2Loader loader_;
  bool closing_ = false;
  // Set once the web view was made again after its browser process ended: a second end before
  // the page has loaded again is final.
  bool recreated_ = false;
  // Set once a failed creation was tried again.
  bool creation_retried_ = false;
  bool setup_done_ = false;
  // An environment failure heard before setup finished: handled after it (a store that cannot
  // be read is told first).
  std::optional<HRESULT> early_environment_failure_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  std::unique_ptr<WebViewGlue> glue_;
  std::unique_ptr<MemoryTarget> memory_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  platform::WindowsDurableFile files_;
  WindowsSaveDialog save_dialog_{[this] { return window_; }, *this};
  TextFileSaver saver_{save_dialog_, files_};
  platform::SystemClock clock_;
  platform::SystemRandom random_;
  RunKeyAutostart autostart_{own_program_command()};
};

// Outer size of a window whose client area is `width` x `height` logical pixels at `dpi`.
SIZE outer_size(HWND window, int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96),
            MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

bool WindowsShell::create_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // Taskbar and Alt+Tab take the large icon, the title bar the small one.
  window_class.hIcon = static_cast<HICON>(
      LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(CORVANTIS_IDI_APP), IMAGE_ICON,
                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(CORVANTIS_IDI_APP), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) return false;

  // The system places the window; its client area is sized once the window's DPI is known.
  window_ = CreateWindowExW(0, kWindowClass, to_wide(kMainWindow.title).c_str(),
                            WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, window_class.hInstance, this);
  if (!window_) return false;
  // The window's own icons as well: what the taskbar and Alt+Tab ask the window for.
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_class.hIcon));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_class.hIconSm));
  const UINT dpi = GetDpiForWindow(window_);
  SIZE size = outer_size(window_, kMainWindow.width, kMainWindow.height, dpi);
  SIZE minimum = outer_size(window_, kMainWindow.min_width, kMainWindow.min_height, dpi);
  RECT placed{};
  GetWindowRect(window_, &placed);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT bounds{placed.left, placed.top, placed.left + size.cx, placed.top + size.cy};
  // A small screen (1366x768, or 1920x1080 at 150 %) has less room than the window wants.
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor))
    bounds = fit_to_work_area({placed.left, placed.top}, size, minimum, monitor.rcWork);
  SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  return true;
}

void WindowsShell::start_web_view(const WebView2Loader& loader) {
  loader_ = loader;
  std::wstring data = web_view_data_folder();
  HRESULT hr = loader.create_environment(
      nullptr, data.empty() ? nullptr : data.c_str(), nullptr,
      make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) {
            return on_environment(result, environment);
          })
          .get());
  // A failure reported at once is handled from the loop, like one reported later.
  if (FAILED(hr)) PostMessageW(window_, kEnvironmentFailed, static_cast<WPARAM>(hr), 0);
}

HRESULT WindowsShell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    PostMessageW(window_, kEnvironmentFailed, static_cast<WPARAM>(FAILED(result) ? result : E_FAIL),
                 0);
    return S_OK;
  }
  environment_ = environment;
  HRESULT hr = environment->CreateCoreWebView2Controller(
      window_, make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   [this](HRESULT r, ICoreWebView2Controller* controller) {
                     return on_controller(r, controller);
                   })
                   .get());
  if (FAILED(hr)) creation_failed(hr, "cannot create the web view (" + hresult_text(hr) + ")");
  return S_OK;
}

HRESULT WindowsShell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    HRESULT failure = FAILED(result) ? result : E_FAIL;
    creation_failed(failure, "cannot create the web view (" + hresult_text(failure) + ")");
    return S_OK;
  }
  controller_ = controller;
  ComPtr<ICoreWebView2> view;
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view)
    web_view_failed("cannot create the web view");
  fit_web_view();
  RecoveryHooks recovery{
      [this] { crash_exit(window_, "the page's process kept ending"); },
      [this] {
        return MessageBoxW(window_, kUnresponsiveText, kCrashTitle,
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
      },
      // A page is back: a later end of the browser process is a new failure, met once more.
      [this] { recreated_ = false; },
      {},
  };
  glue_ = std::make_unique<WebViewGlue>(
      core_, environment_.get(), view.get(),
      [this](const std::string& error) { web_view_failed(error); },
      // Not from inside the web view's own event: the handler must return before the old web
      // view is let go.
      [this] { PostMessageW(window_, kBrowserExited, 0, 0); }, std::move(recovery));
  if (auto err = glue_->attach()) web_view_failed(*err);
  memory_ = std::make_unique<MemoryTarget>(memory_target_setter(view.get()));
  if (IsIconic(window_)) memory_->on_size(SIZE_MINIMIZED);
  controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return S_OK;
}

void WindowsShell::web_view_failed(const std::string& cause) {
  if (closing_ || !IsWindow(window_)) {
    std::fflush(stderr);
    _exit(0);
  }
  if (recreated_) crash_exit(window_, cause);
  fail_startup(cause, window_);
}

void WindowsShell::creation_failed(HRESULT result, const std::string& cause) {
  if (closing_ || !IsWindow(window_)) web_view_failed(cause);
  if (creation_retried_ || !creation_may_be_retried(result)) web_view_failed(cause);
  creation_retried_ = true;
  glue_.reset();
  if (controller_) controller_->Close();
  controller_ = ComPtr<ICoreWebView2Controller>();
  environment_ = ComPtr<ICoreWebView2Environment>();
  start_web_view(loader_);
}

void WindowsShell::recreate_web_view() {
  if (recreated_) web_view_failed("the web view's browser process ended again");
  recreated_ = true;
  glue_.reset();
  memory_.reset();
  if (controller_) controller_->Close();
  controller_ = ComPtr<ICoreWebView2Controller>();
  environment_ = ComPtr<ICoreWebView2Environment>();
  // The new page subscribes again; the engine and its store stay as they are.
  core_.on_document_committed();
  start_web_view(loader_);
}

void WindowsShell::start_setup() {
  auto folder = platform::application_data_folder();
  EngineServices services{
      folder.path,
      folder.error,
      files_,
      clock_,
      random_,
      [this](activity::ActivityTracker& tracker, std::function<void()> on_changed) {
        return start_sampling_thread(
            tracker, clock_,
            [] {
              return ForegroundSampler([] {
                return ForegroundSample{platform::query_foreground_window(),
                                        platform::query_idle_seconds()};
              });
            },
            std::move(on_changed));
      },
  };
  add_autostart_commands(core_, &autostart_);
  add_save_text_file_command(core_, &saver_);
  core_.start_setup(services, [this](std::optional<std::string> err) {
    if (err) fail_startup(*err, window_);
    setup_done_ = true;
    if (early_environment_failure_)
      PostMessageW(window_, kEnvironmentFailed, static_cast<WPARAM>(*early_environment_failure_),
                   0);
  });
}

void WindowsShell::run_tasks() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(tasks_mutex_);
    ready.swap(tasks_);
  }
  for (auto& task : ready) task();
}

void WindowsShell::fit_web_view() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WindowsShell::window_proc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WindowsShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!shell || !shell->window_) return DefWindowProcW(window, message, wparam, lparam);
  return shell->handle(message, wparam, lparam);
}

LRESULT WindowsShell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_ending &&
      (message == kRunTasks || message == kEnvironmentFailed || message == kBrowserExited))
    return 0;
  switch (message) {
    case WM_GETMINMAXINFO: {
      SIZE min = outer_size(window_, kMainWindow.min_width, kMainWindow.min_height,
                            GetDpiForWindow(window_));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimised window's web view stops painting and lowers its priority.
      if (controller_) controller_->put_IsVisible(wparam != SIZE_MINIMIZED);
      if (wparam != SIZE_MINIMIZED) fit_web_view();
      if (memory_) memory_->on_size(wparam);
      return 0;
    case WM_SHOWWINDOW:
      if (memory_) memory_->on_show(wparam != FALSE);
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_MOVE:
      // The web view places its own pop-ups (selects, menus) from the window's position.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case kRunTasks:
      run_tasks();
      return 0;
    case kEnvironmentFailed: {
      auto hr = static_cast<HRESULT>(wparam);
      if (!setup_done_) {
        early_environment_failure_ = hr;
        return 0;
      }
      if (is_runtime_missing(hr) && !recreated_) {
        show_runtime_missing_dialog(window_);
        fail_startup(std::string(kRuntimeMissingCause), window_, /*shown=*/false);
      }
      creation_failed(hr, "cannot start the web view (" + hresult_text(hr) + ")");
      return 0;
    }
    case kBrowserExited:
      recreate_web_view();
      return 0;
    case WM_CLOSE:
      closing_ = true;
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_DESTROY:
      closing_ = true;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace

int run_windows_shell(const AppContext& context, const std::vector<std::string>& args) {
  // One program per user and data folder: a second start gives its sign-in link to the first
  // and ends.
  static SingleInstance instance;
  if (auto folder = platform::application_data_folder(); folder.error.empty()) {
    switch (instance.forward_or_listen(folder.path.wstring(), args)) {
      case SingleInstance::Role::forwarded:
        return 0;
      case SingleInstance::Role::refused:
        // Never a second window and a second writer of the same store.
        fail_startup("Corvantis ya está abierto para este usuario, pero no responde");
      case SingleInstance::Role::first:
        break;
    }
  }

  // The web view's objects live in this single-threaded apartment, on this thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    fail_startup("cannot initialise COM on the main thread");
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);
  WebView2Loader loader = load_webview2_loader();
  if (!loader.create_environment) fail_startup(loader.error);

  // The shell lives until the process ends; the sampling thread holds a pointer into it.
  auto* shell = new WindowsShell(context, args);
  if (!shell->create_window())
    fail_startup("cannot create the window (" + hresult_text(HRESULT_FROM_WIN32(GetLastError())) +
                 ")");
  // From here on a failure is told in a box owned by the window.
  // Later starts were heard from the moment this one became the program; from now on the
  // window takes them (the core keeps a link until the page listens for it).
  instance.serve([shell](const std::vector<std::string>& later) {
    shell->post_to_ui([shell, later] { shell->core().on_second_start(later); });
  });
  // The store loads on a worker while the web view starts: a large store, or one on a file
  // server, never leaves a window that does not answer.
  shell->start_setup();
  shell->start_web_view(loader);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Closing the window ends the process; nothing is saved at exit.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace corvantis::shell
