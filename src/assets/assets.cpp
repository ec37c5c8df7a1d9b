/*
 * Hands out the files linked into the program and finds them by request path. asset_for_path turns
 * a path into an Asset with its content type, and asset_bytes turns that Asset into a view of the
 * embedded array. The views point at static data, so they stay valid for the whole run and nothing
 * is copied.
 */
#include "assets/assets.h"

#include <cstddef>

namespace tlv::assets {

namespace embedded {
// The size is a symbol of its own because binary data may hold zero bytes, which rules out
// measuring it as a string.
#define TLV_ASSET(name)                 \
  extern const char tlv_asset_##name[]; \
  extern const std::size_t tlv_asset_##name##_size;
TLV_ASSET(page)
TLV_ASSET(icon)
TLV_ASSET(firma)
TLV_ASSET(emblema)
TLV_ASSET(emblema512)
TLV_ASSET(bold)
TLV_ASSET(semi)
#undef TLV_ASSET
}  // namespace embedded

std::string_view asset_bytes(Asset asset) {
  using namespace embedded;
  switch (asset) {
    case Asset::Page:
      return {tlv_asset_page, tlv_asset_page_size};
    case Asset::Icon:
      return {tlv_asset_icon, tlv_asset_icon_size};
    case Asset::Signature:
      return {tlv_asset_firma, tlv_asset_firma_size};
    case Asset::Emblem:
      return {tlv_asset_emblema, tlv_asset_emblema_size};
    case Asset::Emblem512:
      return {tlv_asset_emblema512, tlv_asset_emblema512_size};
    case Asset::FontBold:
      return {tlv_asset_bold, tlv_asset_bold_size};
    case Asset::FontSemi:
      return {tlv_asset_semi, tlv_asset_semi_size};
  }
  // Reached only by a value outside the enum.
  return {};
}

// Paths must match exactly, case included. Asset::Page has no path here.
std::optional<AssetRoute> asset_for_path(std::string_view path) {
  if (path == "/favicon.ico") return AssetRoute{Asset::Icon, "image/x-icon"};
  if (path == "/img/firma.png") return AssetRoute{Asset::Signature, "image/png"};
  if (path == "/img/emblema.png") return AssetRoute{Asset::Emblem, "image/png"};
  if (path == "/img/emblema-512.png") return AssetRoute{Asset::Emblem512, "image/png"};
  if (path == "/font/bold.woff2") return AssetRoute{Asset::FontBold, "font/woff2"};
  if (path == "/font/semi.woff2") return AssetRoute{Asset::FontSemi, "font/woff2"};
  return std::nullopt;
}

}  // namespace tlv::assets
