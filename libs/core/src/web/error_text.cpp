/*
 * Turns network error numbers into Spanish messages that tell the user what to check, and holds
 * the record of the last failure separately for each thread. net_error_text reads the calling
 * thread's record, so it must run on the thread where the failure was stored through net_state.
 * net_error_text_for does the wording from its arguments alone.
 */
#include <string>

#include "web/exchange.h"
#include "web/net_state.h"
#include "web/web.h"

namespace tlv::web {
namespace {

thread_local NetState g_state;

// Several flags can be set at once and the first match wins: 0x28, a bad date plus an unknown
// issuer, gives the advice about the clock. Flags without a branch, and zero, get the general text
// at the end.
std::string secure_failure_text(std::uint32_t flags) {
  if (flags & kTlsCertDateInvalid) {
    return "la fecha y hora de tu PC están mal: corrígelas en Configuración → Hora e idioma → "
           "Sincronizar ahora";
  }
  if (flags & kTlsInvalidCa) {
    return "Windows no confía en el certificado del sitio: casi siempre es el antivirus revisando "
           "conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a Windows le faltan "
           "certificados raíz (Windows Update)";
  }
  if (flags & kTlsCertCnInvalid) {
    std::string text = "respondió un servidor que no es ";
    text.append(kUpdateSiteHost).append(": revisa el antivirus, el proxy o el DNS");
    return text;
  }
  if (flags & kTlsCertRevFailed) {
    return "no se pudo comprobar si el certificado sigue vigente: el firewall o la red bloquea esa "
           "consulta";
  }
  if (flags & kTlsChannelError) {
    return "Windows no pudo hacer la conexión segura (TLS 1.2/1.3): actualiza Windows";
  }
  return "falló la conexión segura: revisa la fecha y hora de tu PC y si el antivirus revisa "
         "conexiones HTTPS";
}

}  // namespace

// The reference belongs to the calling thread and dies with it, so do not pass it to another
// thread.
NetState& net_state() { return g_state; }

std::string net_error_text_for(std::uint32_t code, std::uint32_t tls_flags) {
  std::string hint;
  switch (code) {
    case kErrTimeout:
      hint = "tardó demasiado en responder: revisa tu internet";
      break;
    case kErrNameNotResolved:
      hint = "no se encontró el servidor (DNS): revisa tu internet o el DNS";
      break;
    case kErrCannotConnect:
    case kErrConnectionError:
      hint = "no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando";
      break;
    case kErrSecureFailure:
      hint = "conexión segura rechazada: ";
      hint.append(secure_failure_text(tls_flags));
      break;
    case kErrAutodetectionFailed:
      hint = "el proxy automático de Windows falló: revisa Configuración → Red → Proxy";
      break;
    // A number without a hint still gets a message: 12152 reads "error de red 12152", without
    // parentheses.
    default:
      break;
  }
  std::string text = "error de red ";
  text.append(std::to_string(code));
  if (!hint.empty()) text.append(" (").append(hint).append(")");
  return text;
}

std::string net_error_text() { return net_error_text_for(g_state.last_error, g_state.tls_flags); }

}  // namespace tlv::web
