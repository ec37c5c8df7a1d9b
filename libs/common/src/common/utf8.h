#pragma once
// The program's one UTF-8 decoder, for every layer (file names, requests,
// tool output, texts). A byte that does not begin a valid character stands
// for one U+FFFD on its own and decoding goes on at the next byte, so a
// broken sequence of three bytes gives three. Clip names read from the disk
// become ids and data file names this way ("a\xE2\x82b.mp4" stores under
// "a__b"): changing the rule would orphan what is stored for such clips.
#include <cstddef>
#include <string>
#include <string_view>

namespace tlv {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at `pos` (below text.size()), advancing `pos` past it. A
// byte that does not begin a valid character (cut short, overlong, a
// surrogate, above U+10FFFF, a stray continuation byte, 0xC0, 0xC1,
// 0xF5-0xFF) gives U+FFFD and advances `pos` by one; that step of one byte
// is what tells it from a real U+FFFD, which takes three.
char32_t utf8_decode(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);
bool utf8_valid(std::string_view text);
// The bytes as text: valid characters as they are (a real U+FFFD
// included), each byte that is not part of one as U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tlv
