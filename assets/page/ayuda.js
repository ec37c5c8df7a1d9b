// The help tab and the update button: their frame only in this version.
function loadManual() {
  $("#tab-ayuda").innerHTML = soonHtml("El manual dentro de la aplicación");
}
function renderUpd() {}
function renderUpdBar() {}
function renderSideUpd() {}
function sideUpdClick() {
  toast("Buscar actualizaciones aún no está disponible en esta versión de Tolvana.");
}
