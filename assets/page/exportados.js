// The exports tab: the finished videos of the output folder.
let EXPORTS = [];

async function loadExports() {
  $("#outDir").textContent = S.salida || "";
  const list = await get("/api/exportados");
  EXPORTS = Array.isArray(list) ? list : [];
  if (!EXPORTS.length) {
    $("#exports").innerHTML = '<p class="muted">Todavía no creas videos. Elige un clip y presiona «Crear video».</p>';
    return;
  }
  $("#exports").innerHTML = EXPORTS.map((e, i) => {
    const video = String(e.archivo || "");
    const cover = "/media?f=" + encodeURIComponent(video.replace(/\.mp4$/i, ".jpg"));
    const shape = e.formato === "vertical" ? "9:16" : "16:9";
    const tags = (e.publicado || []).map((p, k) => p.red === "youtube"
      ? '<a class="tag green" onclick="openUrl(EXPORTS[' + i + "].publicado[" + k + '].enlace)">✔ YouTube</a>'
      : '<span class="tag green">✔ TikTok (bandeja)</span>').join("");
    return '<div class="tile' + (e.formato === "vertical" ? " v" : "") + '"><img loading="lazy" alt="" src="' + esc(cover) + '" onclick="playOut(EXPORTS[' + i + '].archivo)">' +
      '<div class="tile-b"><b>' + esc(e.titulo || e.clip) + '</b><div class="muted small">' + esc(e.fecha) + " · " + shape + " · " + esc(e.duracion) + " s</div>" +
      '<div class="btns" data-p="' + esc(video) + '"><button class="btn sm" onclick="playOut(this.parentNode.dataset.p)">▶ Ver</button>' +
      '<button class="btn sm" onclick="showFile(this.parentNode.dataset.p)">📂 Carpeta</button>' +
      publishButtons("this.parentNode.dataset.p") + "</div>" +
      (tags ? '<div class="tags">' + tags + "</div>" : "") + "</div></div>";
  }).join("");
}
