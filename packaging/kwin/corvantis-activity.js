// Corvantis: tells the Corvantis program on the session bus which window is active (its title,
// resource class, process id and desktop file name) whenever that changes. Loaded by the
// program through KWin's scripting interface; it reads nothing else and changes nothing.
const SERVICE = 'com.arvelmont.CorvantisDesktop.KWinReport';
const PATH = '/com/arvelmont/CorvantisDesktop/KWinReport';
const IFACE = 'com.arvelmont.CorvantisDesktop.KWinReport';

function report(client) {
  if (!client) {
    callDBus(SERVICE, PATH, IFACE, 'Activated', '', '', 0, '');
    return;
  }
  callDBus(SERVICE, PATH, IFACE, 'Activated', String(client.caption || ''),
           String(client.resourceClass || ''), Number(client.pid || 0),
           String(client.desktopFileName || ''));
}

// Title changes of every window that has been active, each window hooked once.
const watched = [];
function watch(client) {
  if (!client || watched.indexOf(client) >= 0) return;
  watched.push(client);
  client.captionChanged.connect(function () {
    if (workspace.activeClient === client) report(client);
  });
}
workspace.clientRemoved.connect(function (client) {
  const at = watched.indexOf(client);
  if (at >= 0) watched.splice(at, 1);
});

workspace.clientActivated.connect(function (client) {
  watch(client);
  report(client);
});
watch(workspace.activeClient);
report(workspace.activeClient);
