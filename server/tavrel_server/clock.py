"""How times are told, in the user's time zone: the clock as the replies speak it ("08:05")
and the date ("Sunday, December 20, 2026"). The pages show times in the same form, so a
history card reads the same time as the reply on it."""

import calendar
import time


def time_of_day(at):
    return time.strftime("%H:%M", at)


def date(at):
    return f"{time.strftime('%A, %B', at)} {at.tm_mday}, {at.tm_year}"


def moment(stamp):
    """A stored UTC stamp ("2026-12-20T08:05:00Z") as the user's date and time; a stamp
    that does not read as one is shown as it is."""
    try:
        at = time.localtime(calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")))
    except (TypeError, ValueError, OverflowError):
        return stamp
    return f"{date(at)}, {time_of_day(at)}"
