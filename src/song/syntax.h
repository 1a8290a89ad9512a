// Messages for mistakes in the notation itself, written for the musician
// rather than in the TOML parser's or the note parser's terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fx::song {

// The parser's description of a syntax error at text line:column, said as
// what is expected there.
std::string explain_syntax_error(std::string_view description, std::string_view text,
                                 uint32_t line, uint32_t column);

// The note a near miss meant ("A1" -> "A-1", "c#4" -> "C#4"), or nothing.
std::optional<std::string> suggest_note(std::string_view token);

}  // namespace fx::song
