'''The desktop's screen-saver service (org.freedesktop.ScreenSaver) for the
UI tests: Inhibit hands out cookie 7; Counts tells how often Inhibit and
UnInhibit were called and the last cookie given back.'''

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.inhibited = 0
    mock.released = 0
    mock.last_cookie = 0
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'ss', 'u', 'self.inhibited += 1; ret = 7'),
        ('UnInhibit', 'u', '', 'self.released += 1; self.last_cookie = args[0]'),
        ('Counts', '', 'uuu', 'ret = (self.inhibited, self.released, self.last_cookie)'),
    ])
