/*
 * Checks the Spanish message built from a network error code and a set of certificate flags. Each
 * table row holds both inputs and the whole expected text, and one loop compares them. The rows
 * for 12175 also settle which hint is given when several flags are set at once.
 */
#include <gtest/gtest.h>

#include "web/exchange.h"
#include "web/web.h"

namespace {

using namespace tlv::web;

TEST(NetErrorText, CodesAndHints) {
  struct Case {
    std::uint32_t code;
    // Matters only together with 12175 in this table: code 5 with 0x20 gets no hint about the
    // date.
    std::uint32_t flags;
    std::string text;
  };
  const std::string date =
      "la fecha y hora de tu PC están mal: corrígelas en Configuración → Hora e idioma → "
      "Sincronizar ahora";
  const std::string ca =
      "Windows no confía en el certificado del sitio: casi siempre es el antivirus revisando "
      "conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a Windows le faltan "
      "certificados raíz (Windows Update)";
  const std::string name =
      "respondió un servidor que no es actualizaciones.brasvel.com: revisa "
      "el antivirus, el proxy o el DNS";
  const std::string rev =
      "no se pudo comprobar si el certificado sigue vigente: el firewall o la "
      "red bloquea esa consulta";
  const std::string channel =
      "Windows no pudo hacer la conexión segura (TLS 1.2/1.3): actualiza Windows";
  // The fallback for 12175, expected for 0x02, for 0x04 and for no flags at all.
  const std::string other =
      "falló la conexión segura: revisa la fecha y hora de tu PC y si el "
      "antivirus revisa conexiones HTTPS";
  const std::string blocked =
      "no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando";
  // The combined rows fix the priority by dropping the winner each time: 0x20 beats 0x08 and 0x10,
  // then 0x08 beats 0x10, 0x10 beats 0x01, and 0x01 beats 0x80000000. Reordering those checks in
  // the code would tell users to fix the wrong thing. Codes without a hint, 12152 and 5, end after
  // the number with no parentheses.
  const Case cases[] = {
      {12002, 0, "error de red 12002 (tardó demasiado en responder: revisa tu internet)"},
      {12007, 0,
       "error de red 12007 (no se encontró el servidor (DNS): revisa tu internet o el DNS)"},
      {12029, 0, "error de red 12029 (" + blocked + ")"},
      {12030, 0, "error de red 12030 (" + blocked + ")"},
      {12180, 0,
       "error de red 12180 (el proxy automático de Windows falló: revisa Configuración → Red → "
       "Proxy)"},
      {12175, 0x20 | 0x08 | 0x10, "error de red 12175 (conexión segura rechazada: " + date + ")"},
      {12175, 0x08 | 0x10, "error de red 12175 (conexión segura rechazada: " + ca + ")"},
      {12175, 0x10 | 0x01, "error de red 12175 (conexión segura rechazada: " + name + ")"},
      {12175, 0x01 | 0x80000000u, "error de red 12175 (conexión segura rechazada: " + rev + ")"},
      {12175, 0x80000000u, "error de red 12175 (conexión segura rechazada: " + channel + ")"},
      {12175, 0x02, "error de red 12175 (conexión segura rechazada: " + other + ")"},
      {12175, 0x04, "error de red 12175 (conexión segura rechazada: " + other + ")"},
      {12175, 0, "error de red 12175 (conexión segura rechazada: " + other + ")"},
      {12152, 0, "error de red 12152"},
      {5, 0x20, "error de red 5"},
  };
  for (const auto& c : cases) {
    // Several rows share 12175, so the trace narrows a failure to the code and the compared text
    // tells which row it was.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(net_error_text_for(c.code, c.flags), c.text);
  }
}

}  // namespace
