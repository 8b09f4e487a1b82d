#include "login_page.h"

#include "http_util.h"

namespace corvantis::backend {

namespace {
const char* kStyle =
    "body{font-family:system-ui,sans-serif;background:#f6f4ee;color:#2b2a22;display:flex;justify-"
    "content:center;"
    "padding:48px "
    "16px}main{max-width:360px;width:100%;background:#fff;border-radius:12px;padding:28px;"
    "box-shadow:0 1px 3px rgba(0,0,0,.12)}h1{font-size:20px;margin:0 0 "
    "8px}p{color:#6d6b5b;font-size:14px}"
    "label{display:block;font-size:13px;margin:14px 0 "
    "4px}input{width:100%;box-sizing:border-box;padding:9px;"
    "border:1px solid "
    "#cfcab8;border-radius:8px;font-size:15px}button{margin-top:18px;width:100%;padding:10px;"
    "border:0;border-radius:8px;background:#1f4b45;color:#fff;font-size:15px;cursor:pointer}"
    ".error{background:#fbe9e7;color:#8a2c1d;padding:8px 10px;border-radius:8px;font-size:14px}";

std::string provider_label(const std::string& provider) {
  if (provider == "google") return "Google";
  if (provider == "azure") return "Microsoft";
  return provider;
}
}  // namespace

std::string login_page_html(const std::string& provider, const std::string& flow_id,
                            const std::string& email, const std::string& error) {
  std::string html =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Iniciar sesión</title><style>";
  html += kStyle;
  html += "</style></head><body><main><h1>Continuar con " + escape_html(provider_label(provider)) +
          "</h1>";
  html +=
      "<p>Entorno local de Corvantis: inicia sesión con tu cuenta local para volver a la "
      "aplicación.</p>";
  if (!error.empty()) html += "<p class=\"error\" role=\"alert\">" + escape_html(error) + "</p>";
  html += "<form method=\"post\" action=\"/auth/v1/local-sign-in\">";
  html += "<input type=\"hidden\" name=\"flow_id\" value=\"" + escape_html(flow_id) + "\">";
  html +=
      "<label for=\"email\">Correo</label><input id=\"email\" name=\"email\" type=\"email\" "
      "autocomplete=\"email\" required value=\"" +
      escape_html(email) + "\">";
  html +=
      "<label for=\"password\">Contraseña</label><input id=\"password\" name=\"password\" "
      "type=\"password\" "
      "autocomplete=\"current-password\" required>";
  html += "<button type=\"submit\">Iniciar sesión</button></form></main></body></html>";
  return html;
}

std::string message_page_html(const std::string& title, const std::string& message) {
  std::string html = "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>" +
                     escape_html(title) + "</title><style>";
  html += kStyle;
  html += "</style></head><body><main><h1>" + escape_html(title) + "</h1><p>" +
          escape_html(message) + "</p></main></body></html>";
  return html;
}

}  // namespace corvantis::backend
