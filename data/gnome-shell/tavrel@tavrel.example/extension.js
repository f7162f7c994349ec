// Serves Tavrel what mutter keeps to the Shell: system-wide keys with their release, the focused
// window, the primary selection, typing into the focused window and a window kept above the
// others without the focus. Only the program the setting "program" names is answered: any
// client of the session bus could call these methods.
const {Clutter, Gio, GLib, Meta, Shell, St} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

const busName = 'example.tavrel.desktop.Shell';
const objectPath = '/example/tavrel/desktop/Shell';
const interfaceName = 'example.tavrel.desktop.Shell1';
const notTavrel = `${interfaceName}.Error.NotTavrel`;
const failed = `${interfaceName}.Error.Failed`;

// The ids SetKeys accepts: each has a key of the same name in the schema, which the Shell's
// keybindings read.
const keyIds = ['talk', 'history', 'dictate', 'record', 'normal'];

const backspace = 0xff08;
const keyvalOfControl = new Map([['\n', 0xff0d], ['\t', 0xff09]]);

function loadInterface() {
  const file = Gio.File.new_for_path(`${ExtensionUtils.getCurrentExtension().path}/interface.xml`);
  const [, bytes] = file.load_contents(null);
  return new TextDecoder().decode(bytes);
}

// The unique name's process, by the bus's word.
function callerPid(sender) {
  return new Promise((resolve, reject) => {
    Gio.DBus.session.call(
        'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
        new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, null, (bus, result) => {
          try {
            resolve(bus.call_finish(result).deepUnpack()[0]);
          } catch (e) {
            reject(e);
          }
        });
  });
}

// A D-Bus error for the caller, with its name.
class CallError extends Error {
  constructor(name, message) {
    super(message);
    this.dbusName = name;
  }
}

// Text committed through the input method and keys pressed on the virtual keyboard reach the
// client on separate ways, which keep no order between them: a correction's Backspaces could
// overtake the text before them, or the text after them. So each answers only once the client
// has told the input method its text anew (it does after every change) and then fallen quiet
// for a moment, the Backspaces being several; or after half a second at most.
function clientUpdate() {
  return new Promise(resolve => {
    let quiet = 0, cap = 0;
    const finish = () => {
      Main.inputMethod.disconnect(handler);
      if (quiet) GLib.source_remove(quiet);
      GLib.source_remove(cap);
      resolve();
      return GLib.SOURCE_REMOVE;
    };
    const handler = Main.inputMethod.connect('surrounding-text-set', () => {
      if (quiet) GLib.source_remove(quiet);
      quiet = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 60, () => {
        quiet = 0;
        return finish();
      });
    });
    cap = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 500, () => {
      cap = 0;
      if (quiet) GLib.source_remove(quiet);
      quiet = 0;
      Main.inputMethod.disconnect(handler);
      resolve();
      return GLib.SOURCE_REMOVE;
    });
  });
}

// A modifier the user holds while keys are typed (the talk key's Alt, as dictation ends) is the
// seat's, and would make shortcuts of them: each key waits until none is down. A wait that has
// lasted a second is a modifier held on purpose or stuck: it gives up, and so do the call's later
// ones, so that the text is typed regardless rather than a second per key later.
const {ModifierType} = Clutter;
const heldModifiers = ModifierType.SHIFT_MASK | ModifierType.CONTROL_MASK | ModifierType.MOD1_MASK |
    ModifierType.MOD4_MASK | ModifierType.MOD5_MASK | ModifierType.SUPER_MASK |
    ModifierType.HYPER_MASK | ModifierType.META_MASK;
const patienceUs = 1000000;
const pollMs = 5;

class Patience {
  constructor() {
    this._over = false;
  }

  async untilNoModifierIsHeld() {
    const since = GLib.get_monotonic_time();
    while (!this._over && (global.get_pointer()[2] & heldModifiers)) {
      if (GLib.get_monotonic_time() - since >= patienceUs) {
        this._over = true;
        break;
      }
      await new Promise(resolve => GLib.timeout_add(GLib.PRIORITY_DEFAULT, pollMs, () => {
        resolve();
        return GLib.SOURCE_REMOVE;
      }));
    }
  }
}

// The virtual keyboard's reach: the Shell cannot say which keys the layout has, so it types what
// every Latin layout has (printable ASCII, Return, Tab) and reports the rest.
function keyvalOf(character) {
  if (keyvalOfControl.has(character)) return keyvalOfControl.get(character);
  const code = character.codePointAt(0);
  return code >= 0x20 && code <= 0x7e ? Clutter.unicode_to_keysym(code) : 0;
}

class Keys {
  constructor(settings, emit) {
    this._settings = settings;
    this._emit = emit;
    this._bound = [];
    this._held = null;
  }

  // Binds `keys` ([id, accelerator] pairs) in place of the keys bound before; all or none.
  set(keys) {
    for (const [id] of keys) {
      if (!keyIds.includes(id))
        throw new CallError(failed, `no key "${id}": the ids are ${keyIds.join(', ')}`);
    }
    this.clear();
    // The Shell's keybindings take any text and bind nothing for what they cannot parse, or
    // for a key another binding has; grabbing each accelerator once finds both up front.
    for (const [id, accelerator] of keys) {
      const action =
          global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.IGNORE_AUTOREPEAT);
      if (action === Meta.KeyBindingAction.NONE) {
        throw new CallError(
            failed,
            `the Shell cannot bind "${accelerator}" (${id}): ` +
                'not a key, or a key the Shell binds already');
      }
      global.display.ungrab_accelerator(action);
    }
    for (const [id, accelerator] of keys) {
      this._settings.set_strv(id, [accelerator]);
      Main.wm.addKeybinding(
          id, this._settings, Meta.KeyBindingFlags.IGNORE_AUTOREPEAT,
          Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW, () => this._pressed(id));
      this._bound.push(id);
    }
  }

  clear() {
    this._release();
    for (const id of this._bound) Main.wm.removeKeybinding(id);
    this._bound = [];
  }

  // The release reaches no keybinding: a modal grab on a hidden actor of ours sees it.
  _pressed(id) {
    if (this._held) return;
    this._emit('KeyPressed', id);
    const actor = new St.Widget({reactive: true, can_focus: true, opacity: 0, width: 1, height: 1});
    Main.layoutManager.uiGroup.add_actor(actor);
    const grab = Main.pushModal(actor, {actionMode: Shell.ActionMode.POPUP});
    this._held = {id, actor, grab};
    if (!grab) {
      log('Tavrel: no grab for the key\'s release; reporting it released now');
      this._release();
      return;
    }
    actor.grab_key_focus();
    actor.connect('key-release-event', () => {
      this._release();
      return Clutter.EVENT_STOP;
    });
    actor.connect('key-press-event', () => Clutter.EVENT_STOP);
  }

  _release() {
    if (!this._held) return;
    const {id, actor, grab} = this._held;
    this._held = null;
    if (grab) Main.popModal(grab);
    actor.destroy();
    this._emit('KeyReleased', id);
  }
}

// Gives the focus back to the window that had it whenever the overlay takes it.
class Overlay {
  constructor() {
    this._window = null;
    // The last two windows that had the focus: the overlay may have been the last one before
    // it became the overlay.
    this._last = global.display.focus_window;
    this._before = null;
    this._focusChanged = global.display.connect('notify::focus-window', () => this._focused());
  }

  keep(window) {
    this._forget();
    this._window = window;
    this._unmanaged = window.connect('unmanaged', () => this._forget());
    window.make_above();
    window.stick();
    if (global.display.focus_window === window) this._focused();
  }

  destroy() {
    this._forget();
    global.display.disconnect(this._focusChanged);
  }

  _forget() {
    if (this._window) this._window.disconnect(this._unmanaged);
    this._window = null;
  }

  _focused() {
    const focused = global.display.focus_window;
    if (!focused || focused !== this._window) {
      if (focused && focused !== this._last) {
        this._before = this._last;
        this._last = focused;
      }
      return;
    }
    const previous = this._last === this._window ? this._before : this._last;
    if (previous && global.get_window_actors().some(a => a.meta_window === previous))
      previous.activate(global.get_current_time());
  }
}

class Service {
  constructor(settings) {
    this._settings = settings;
    this._listener = null;
    this._keys = new Keys(settings, (name, id) => this._signal(name, id));
    this._overlay = new Overlay();
    this._keyboard = null;
  }

  destroy() {
    this._keys.clear();
    this._overlay.destroy();
    this._unwatch();
    this._keyboard = null;
  }

  async SetKeysAsync([keys], invocation) {
    await this._answer(invocation, caller => {
      this._keys.set(keys);
      this._listen(caller.sender);
      return null;
    });
  }

  async FocusedWindowAsync(params, invocation) {
    await this._answer(invocation, () => {
      const window = global.display.focus_window;
      if (!window) return new GLib.Variant('(sss)', ['', '', '']);
      // A native window's application id is its xdg app id, which mutter keeps as its class.
      const native = window.get_client_type() === Meta.WindowClientType.WAYLAND;
      const appId = window.get_gtk_application_id() || (native ? window.get_wm_class() : '');
      return new GLib.Variant(
          '(sss)', [appId || '', window.get_wm_class() || '', window.get_title() || '']);
    });
  }

  async PrimarySelectionAsync(params, invocation) {
    await this._answer(
        invocation, () => new Promise(resolve => {
                      St.Clipboard.get_default().get_text(
                          St.ClipboardType.PRIMARY,
                          (clipboard, text) => resolve(new GLib.Variant('(s)', [text || ''])));
                    }));
  }

  async InsertTextAsync([text], invocation) {
    await this._answer(invocation, async () => {
      if (Main.inputMethod.currentFocus) {
        const seen = clientUpdate();
        Main.inputMethod.commit(text);
        await seen;
        return new GLib.Variant('(s)', ['']);
      }
      const leftOut = [];
      const patience = new Patience();
      for (const character of text) {
        const keyval = keyvalOf(character);
        if (keyval === 0) {
          if (!leftOut.includes(character)) leftOut.push(character);
          continue;
        }
        await patience.untilNoModifierIsHeld();
        this._tap(keyval);
      }
      return new GLib.Variant('(s)', [leftOut.join(' ')]);
    });
  }

  // Backspace, never the input method's delete-surrounding: mutter hands its count on to the
  // client as bytes, and a character may be several.
  async DeleteBeforeAsync([count], invocation) {
    await this._answer(invocation, async () => {
      const patience = new Patience();
      // Before the client's update is awaited, whose half second must not pass in this wait.
      await patience.untilNoModifierIsHeld();
      const seen = Main.inputMethod.currentFocus ? clientUpdate() : null;
      for (let i = 0; i < count; i++) {
        await patience.untilNoModifierIsHeld();
        this._tap(backspace);
      }
      await seen;
      return null;
    });
  }

  async KeepOverlayAsync([title], invocation) {
    await this._answer(invocation, caller => {
      const window = global.get_window_actors()
                         .map(a => a.meta_window)
                         .find(w => w.get_pid() === caller.pid && w.get_title() === title);
      if (!window) throw new CallError(failed, 'the caller has no window of that title');
      this._overlay.keep(window);
      return null;
    });
  }

  // Runs `work` for a caller that is Tavrel and answers with what it returns, or with the error.
  async _answer(invocation, work) {
    try {
      const caller = await this._check(invocation.get_sender());
      invocation.return_value(await work(caller));
    } catch (e) {
      if (e instanceof CallError) {
        invocation.return_dbus_error(e.dbusName, e.message);
      } else {
        logError(e, `Tavrel: ${invocation.get_method_name()} failed`);
        invocation.return_dbus_error(
            failed, `${invocation.get_method_name()} failed: ${e.message}`);
      }
    }
  }

  async _check(sender) {
    let pid, exe;
    try {
      pid = await callerPid(sender);
      exe = GLib.file_read_link(`/proc/${pid}/exe`);
    } catch (e) {
      throw new CallError(failed, `cannot tell which program calls: ${e.message}`);
    }
    const program = this._settings.get_string('program');
    if (exe !== program) {
      log(`Tavrel: refused a call from ${exe}, not ${program}`);
      throw new CallError(notTavrel, 'only Tavrel may call this');
    }
    return {sender, pid};
  }

  _tap(keyval) {
    if (!this._keyboard) {
      this._keyboard = Clutter.get_default_backend().get_default_seat().create_virtual_device(
          Clutter.InputDeviceType.KEYBOARD_DEVICE);
    }
    const time = GLib.get_monotonic_time();
    this._keyboard.notify_keyval(time, keyval, Clutter.KeyState.PRESSED);
    this._keyboard.notify_keyval(time, keyval, Clutter.KeyState.RELEASED);
  }

  // Signals go to the Tavrel that set the keys alone; its keys go when it leaves the bus.
  _listen(sender) {
    if (this._listener === sender) return;
    this._unwatch();
    this._listener = sender;
    this._watch = Gio.bus_watch_name_on_connection(
        Gio.DBus.session, sender, Gio.BusNameWatcherFlags.NONE, null, () => {
          this._keys.clear();
          this._unwatch();
        });
  }

  _unwatch() {
    if (this._watch) Gio.bus_unwatch_name(this._watch);
    this._watch = 0;
    this._listener = null;
  }

  _signal(name, id) {
    if (!this._listener) return;
    Gio.DBus.session.emit_signal(
        this._listener, objectPath, interfaceName, name, new GLib.Variant('(s)', [id]));
  }
}

class Extension {
  enable() {
    this._service = new Service(ExtensionUtils.getSettings());
    this._exported = Gio.DBusExportedObject.wrapJSObject(loadInterface(), this._service);
    this._exported.export(Gio.DBus.session, objectPath);
    this._name = Gio.bus_own_name_on_connection(
        Gio.DBus.session, busName, Gio.BusNameOwnerFlags.NONE, null,
        () => log(`Tavrel: could not own ${busName}`));
  }

  disable() {
    Gio.bus_unown_name(this._name);
    this._exported.unexport();
    this._service.destroy();
    this._service = null;
    this._exported = null;
  }
}

function init() {
  return new Extension();
}
