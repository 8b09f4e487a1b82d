// Corvantis: answers on the session bus which window has the focus (title, class, app id and
// process id) and signals when that changes, so that the Corvantis program can record time on
// GNOME's Wayland session, where no protocol tells other programs. Reads nothing else and
// changes nothing.
/* exported init */
const { Gio } = imports.gi;

const BUS_NAME = 'com.arvelmont.CorvantisDesktop.Shell';
const OBJECT_PATH = '/com/arvelmont/CorvantisDesktop/Shell';
const INTERFACE = `<node>
  <interface name="com.arvelmont.CorvantisDesktop.Shell">
    <method name="GetFocusedWindow">
      <arg type="s" name="title" direction="out"/>
      <arg type="s" name="wm_class" direction="out"/>
      <arg type="s" name="app_id" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
    </method>
    <signal name="FocusChanged"/>
  </interface>
</node>`;

class FocusReporter {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, OBJECT_PATH);
    this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
      Gio.BusNameOwnerFlags.NONE, null, null);
    this._focusHandler = global.display.connect('notify::focus-window',
      () => this._exported.emit_signal('FocusChanged', null));
  }

  disable() {
    global.display.disconnect(this._focusHandler);
    Gio.bus_unown_name(this._name);
    this._exported.unexport();
    this._exported = null;
  }

  GetFocusedWindow() {
    const window = global.display.focus_window;
    if (!window)
      return ['', '', '', 0];
    const appId = window.get_gtk_application_id() || window.get_sandboxed_app_id() || '';
    const pid = window.get_pid();
    return [window.get_title() || '', window.get_wm_class() || '', appId, pid > 0 ? pid : 0];
  }
}

function init() {
  return new FocusReporter();
}
