// The network texts of a clip with the song credits of its saved edit.
#include "catalog/catalog.h"
#include "edit/edit.h"

namespace tlv::catalog {

Json clip_network_texts(const ClipRecord& clip) {
  return clip_network_texts(clip, edit::edit_read(clip.id));
}

Json clip_network_texts(const ClipRecord& clip, const edit::StoredEdit& stored) {
  return clips::clip_texts_from_parts(clips::clip_text_parts(clip, edit::edit_music_names(stored)));
}

}  // namespace tlv::catalog
