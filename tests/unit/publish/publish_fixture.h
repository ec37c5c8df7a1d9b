#pragma once
// A temporary program folder with its own protection key, and the real local
// web service on a loopback port of its own, spoken to as the page and the
// browser speak to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "http/http.h"
#include "loopback/http_server.h"
#include "publish/internal.h"
#include "support/program_folder.h"
#include "os/protect.h"
#include "os/system.h"

namespace pubtest {

namespace fs = std::filesystem;

// A status of 0 means that no usable HTTP answer came back.
struct WebReply {
  int status = 0;
  std::string body;
};

// A file that is missing or cannot be opened reads as empty text. Binary mode keeps line endings
// as they are on disk.
inline std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PublishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "salida");
    tlv::os::env_set("TLV_OUT", tlv::path_to_utf8(root_ / "salida"));
    tlv::os::set_protect_key_dir_for_tests(root_ / "clave");
    tlv::publish::publish_reset_for_tests();
    // No browser is started: the address is recorded for the test, and true reports that it
    // opened.
    tlv::publish::set_browser_open_for_tests([this](const std::string& address) {
      opened_.push_back(address);
      return true;
    });
  }
  void TearDown() override {
    tlv::publish::set_browser_open_for_tests(nullptr);
    tlv::os::set_protect_key_dir_for_tests({});
    tlv::os::env_unset("TLV_OUT");
    // The stop comes before the joins because the workers serve this server. They must be joined
    // here, as destroying a joinable std::thread ends the process. Tests that did not call serve()
    // have no server to stop.
    if (server_) tlv::loopback::http_server_stop(*server_);
    for (auto& t : workers_) t.join();
  }

  // Overwrites the whole file. The temporary stream closes at the end of the statement, so the
  // text is on disk for the next one.
  void settings(const std::string& text) { std::ofstream(root_ / "data" / "tolvana.ini") << text; }
  fs::path redes() const { return root_ / "data" / "redes.json"; }
  std::string log_text() const { return file_text(root_ / "data" / "tolvana.log"); }
  tlv::Json stored() const { return tlv::publish::redes_json_load(); }

  // The real routes behind the real server.
  void serve() {
    // The context is filled before the workers start, because they share it by reference.
    context_.token = "0123456789abcdef0123456789abcdef";
    context_.page = "<html></html>";
    context_.quit = [] {};
    // Bodies are read before queueing only for actions that will run, as in
    // the program.
    auto started =
        tlv::loopback::http_server_start(0, [this](const tlv::loopback::HttpRequestHead& head) {
          return tlv::http::request_body_limit(head, context_);
        });
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    // Port 0 above lets the system pick a free port, so the real number is known only now.
    tlv::http::server_port_set(tlv::loopback::http_server_port(*server_));
    for (int i = 0; i < 3; ++i)
      workers_.emplace_back([this] { tlv::http::http_worker(*server_, context_); });
  }
  std::uint16_t port() const { return tlv::loopback::http_server_port(*server_); }

  WebReply exchange(const std::string& bytes) {
    auto raw = tlv::loopback::local_raw_exchange(port(), bytes, 1 << 20, 60000);
    WebReply r;
    if (!raw) return r;
    auto end = raw->find("\r\n\r\n");
    if (end == std::string::npos || raw->size() < 12) return r;
    // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12, hence the minimum length
    // checked above.
    r.status = std::stoi(raw->substr(9, 3));
    r.body = raw->substr(end + 4);
    return r;
  }
  // The target goes into the request line as given, so callers must percent-encode it themselves.
  WebReply get(const std::string& target) {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nConnection: close\r\n\r\n");
  }
  WebReply post(const std::string& target, const tlv::Json& body) {
    std::string text = body.dump();
    return exchange("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nX-Token: " + context_.token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
  }
  tlv::Json get_json(const std::string& target) {
    // A reply that is missing or is not JSON becomes a null Json instead of an exception.
    return tlv::json_parse(get(target).body).value_or(tlv::Json());
  }
  tlv::Json post_json(const std::string& target, const tlv::Json& body) {
    return tlv::json_parse(post(target, body).body).value_or(tlv::Json());
  }

  // Declared before root_, which is initialised from it, and destroyed after all the members
  // below.
  tlv::test::ProgramFolder folder_{"tlv_pub_"};
  const std::filesystem::path root_ = folder_.path();
  std::vector<std::string> opened_;
  tlv::loopback::HttpServerPtr server_;
  tlv::http::WebContext context_;
  std::vector<std::thread> workers_;
};

}  // namespace pubtest
