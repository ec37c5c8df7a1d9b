// tlv_fake_peer: the fake server as a process, for tests that drive the real
// program from a script. Listens on 127.0.0.1, prints "PORT <n>" and
// "CA <path>" on the first two lines of its output, and runs until its
// standard input is closed. A line "release" on its standard input lets the
// replies marked "hold" go out (those held now and all later ones).
//
//   tlv_fake_peer [--tls none|valid|expired|self-signed|wrong-name]
//                 [--name host]... [--script routes.json] [--record got.jsonl]
//
// routes.json: {"routes": [{"method": "GET", "path": "/v1/x", "status": 200,
//   "headers": [["Content-Type", "application/json"]], "body": "...",
//   "body_file": "/path", "chunked": false, "chunk_size": 16384,
//   "delay_ms": 0, "hold": false, "drop": false, "cut_after": 100}]}
// got.jsonl: one compact JSON object per request received: method, target,
//   headers (list of pairs), body, complete.
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "common/json.h"
#include "fake_server.h"

using namespace tlv::fakes;

namespace {

int usage(const std::string& why) {
  std::cerr << "tlv_fake_peer: " << why << "\n";
  return 2;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  options.names.clear();
  std::string script, record;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("falta el valor de " + arg);
    const std::string value = argv[++i];
    if (arg == "--tls") {
      if (value == "none")
        options.tls = Tls::None;
      else if (value == "valid")
        options.tls = Tls::Valid;
      else if (value == "expired")
        options.tls = Tls::Expired;
      else if (value == "self-signed")
        options.tls = Tls::SelfSigned;
      else if (value == "wrong-name")
        options.tls = Tls::WrongName;
      else
        return usage("--tls desconocido: " + value);
    } else if (arg == "--name") {
      options.names.push_back(value);
    } else if (arg == "--script") {
      script = value;
    } else if (arg == "--record") {
      record = value;
    } else {
      return usage("opción desconocida: " + arg);
    }
  }
  if (options.names.empty()) options.names = {"localhost"};

  FakeServer server(options);
  if (!script.empty()) {
    const auto routes = tlv::json_parse(file_text(script));
    if (!routes || !routes->contains("routes") || !(*routes)["routes"].is_array()) {
      return usage("guion no válido: " + script);
    }
    for (const auto& r : (*routes)["routes"]) {
      Reply reply;
      reply.status = r.value("status", 200);
      if (r.contains("headers")) {
        for (const auto& pair : r["headers"]) {
          reply.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
      }
      reply.body = r.contains("body_file") ? file_text(r["body_file"].get<std::string>())
                                           : r.value("body", std::string());
      reply.chunked = r.value("chunked", false);
      reply.chunk_size = r.value("chunk_size", std::size_t{16'384});
      reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
      reply.hold = r.value("hold", false);
      reply.drop = r.value("drop", false);
      if (r.contains("cut_after")) reply.cut_after = r["cut_after"].get<std::size_t>();
      server.on(r.value("method", std::string("*")), r.value("path", std::string("/")), reply);
    }
  }
  std::ofstream log;
  if (!record.empty()) log.open(record, std::ios::binary | std::ios::app);
  server.observe([&log](const Received& got) {
    if (!log.is_open()) return;
    tlv::Json line = {{"method", got.method}, {"target", got.target}};
    tlv::Json headers = tlv::Json::array();
    for (const auto& [n, v] : got.headers) headers.push_back({n, v});
    line["headers"] = headers;
    line["body"] = got.body;
    line["complete"] = got.complete;
    log << tlv::json_compact(line) << "\n";
    log.flush();
  });

  std::cout << "PORT " << server.port() << "\nCA " << test_ca_file().string() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "release") server.release();
  }
  return 0;
}
