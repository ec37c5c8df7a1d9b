#pragma once
// What the program carries inside itself: the page, the icon, the pictures
// and the fonts.
#include <optional>
#include <string_view>

namespace tlv::assets {

enum class Asset { Page, Icon, Signature, Emblem, Emblem512, FontBold, FontSemi };

std::string_view asset_bytes(Asset asset);

// The embedded pictures and fonts by their GET path.
struct AssetRoute {
  Asset asset;
  std::string_view content_type;
};
std::optional<AssetRoute> asset_for_path(std::string_view path);

}  // namespace tlv::assets
