// The network texts of a clip with the song credits of its saved edit.
#include "catalog/catalog.h"
#include "edit/edit.h"

namespace tlv::catalog {

Json clip_network_texts(const ClipRecord& clip) {
  return clips::clip_texts_from_parts(
      clips::clip_text_parts(clip, edit::edit_music_names(clip.id)));
}

}  // namespace tlv::catalog
