#pragma once
// Helpers shared by the music module's own files.
#include <filesystem>

namespace tlv::musica {

// Moves a folder listing one entry on; a listing error ends it.
void listing_advance(std::filesystem::directory_iterator& listing);

}  // namespace tlv::musica
