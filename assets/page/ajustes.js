// The settings tab and publishing: their frame only in this version.
function loadSettings() {
  $("#tab-ajustes").innerHTML = soonHtml("La página de ajustes");
}

// The two publish buttons of a finished video; `pathExpr` is script text that
// yields the video's path at click time (never the path itself).
function publishButtons(pathExpr) {
  return '<button class="btn sm" onclick="pubOpen(' + pathExpr + ',\'youtube\')">▶️ YouTube</button>' +
    '<button class="btn sm" onclick="pubOpen(' + pathExpr + ',\'tiktok\')">🎵 TikTok</button>';
}
function pubOpen() {
  toast("Publicar en redes aún no está disponible en esta versión de Tolvana.");
}
