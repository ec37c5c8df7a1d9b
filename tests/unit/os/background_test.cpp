#include "os/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/folders.h"
#include "base/log.h"
#include "support/program_folder.h"
#include "os/log_hook.h"

namespace tlv::os {
namespace {

// Waits for the log to hold `text`; the bound only ends a broken run.
bool log_shows(const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < give_up) {
    if (test::read_bytes(data_dir() / "tolvana.log").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartBackground, WhatEscapesIsLoggedAndTheProgramGoesOn) {
  test::ProgramFolder folder("tlv_background_");
  // The program's log, handed to the platform layer as the program does at start.
  set_log_hook([](std::string_view message) { log_line(message); });
  ASSERT_TRUE(start_background("prueba", [] { throw std::runtime_error("se rompió\nde verdad"); }));
  ASSERT_TRUE(start_background("prueba-2", [] { throw 42; }));
  EXPECT_TRUE(log_shows("[HILO] prueba: se rompió de verdad\n"));
  EXPECT_TRUE(log_shows("[HILO] prueba-2: excepción desconocida\n"));

  // The process is still here and starts more work.
  std::promise<int> answer;
  auto got = answer.get_future();
  ASSERT_TRUE(start_background("prueba-3", [&answer] { answer.set_value(7); }));
  ASSERT_EQ(got.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  EXPECT_EQ(got.get(), 7);
}

struct NameCase {
  std::string given;
  std::string kept_posix;  // Linux keeps 15 bytes, never half a character
};

TEST(StartBackground, TheThreadCarriesItsName) {
  const NameCase cases[] = {
      {"http-1", "http-1"},
      {"director-musica", "director-musica"},
      {"nombre-demasiado-largo", "nombre-demasiad"},
      {"clips-previo-ñu", "clips-previo-ñ"},
      {"clips-previo--ñ", "clips-previo--"},  // the 15th byte is half of "ñ"
  };
  for (const NameCase& c : cases) {
    std::promise<std::string> seen;
    auto got = seen.get_future();
    ASSERT_TRUE(start_background(c.given, [&seen] { seen.set_value(thread_name_get()); }));
    ASSERT_EQ(got.wait_for(std::chrono::minutes(5)), std::future_status::ready);
#ifdef _WIN32
    EXPECT_EQ(got.get(), c.given);
#else
    EXPECT_EQ(got.get(), c.kept_posix) << c.given;
#endif
  }
}

}  // namespace
}  // namespace tlv::os
