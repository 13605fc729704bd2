"""The programs' fixed texts, and patterns of the lines that carry figures."""
ESC = b"\x1b"

E_PROGRAMS = ("vorla", "vorla16")
CONTEXT = {"vorla": "vorla.$$$", "vorla16": "vorla.$$$", "pi": "pi.$$$", "pi32": "pi.$$$"}

SAVING = {"vorla": b"\rSaving context..." + b" " * 45, "pi": b"\rSaving data..." + b" " * 45}
SAVE_ERROR = b"Error writing context..."
READING_LINE = {"vorla": b"Reading previous context from file vorla.$$$...",
                "pi": b"Reading previous data from file pi.$$$..."}
ERASE_LINE = b"(Erase this file first to restart from beginning)"
DAMAGED = {"vorla": b"Context file vorla.$$$ is damaged; run with -i to start afresh.",
           "pi": b"Context file pi.$$$ is damaged; run with -i to start afresh."}
DAMAGED_END = b"is damaged; run with -i to start afresh."
# A file at the context file's name that is not the user's own regular file.
NOT_YOURS = {"vorla": b"Context file vorla.$$$ is not a regular file of yours; it is not used.",
             "pi": b"Context file pi.$$$ is not a regular file of yours; it is not used."}
for table in (SAVING, READING_LINE, DAMAGED, NOT_YOURS):
    table["vorla16"] = table["vorla"]
    table["pi32"] = table["pi"]
# A context file of the other build of the same program, known by its size.
FOREIGN = {"pi": b"Context file pi.$$$ was saved by pi32; resume it with pi32, or run with -i to start afresh.",
           "pi32": b"Context file pi.$$$ was saved by pi; resume it with pi, or run with -i to start afresh.",
           "vorla": b"Context file vorla.$$$ was saved by vorla16; resume it with vorla16, or run with -i to start "
                    b"afresh.",
           "vorla16": b"Context file vorla.$$$ was saved by vorla; resume it with vorla, or run with -i to start "
                      b"afresh."}
CONFIGURATION = {"pi": b"Arctangent series on 16-bit limbs.", "pi32": b"Arctangent series on 32-bit limbs."}
# Both lines of the probe's message, as written through a pipe.
READING = {prog: b"\n" + line + b"\n" + ERASE_LINE + b"\n" for prog, line in READING_LINE.items()}

INSUFFICIENT = b"Insufficient memory.\n"
INPUT_ENDED = b"No decimals count or formula given, and the input has ended."
E_INPUT_ENDED = b"No decimals count given, and the input has ended."
PROMPTS = {"vorla": b"Decimal number ? Refresh time ? ",
           "pi": b"Decimal number ? Refresh time ? Formula (1,2,3) ? "}
PROMPTS["vorla16"] = PROMPTS["vorla"]
PROMPTS["pi32"] = PROMPTS["pi"]
PRESS_ESC = {"vorla": b"(Press ESC to save context and exit...)",
             "pi": b"(Press ESC to exit and save data to continue later...)"}
PRESS_ESC["vorla16"] = PRESS_ESC["vorla"]
PRESS_ESC["pi32"] = PRESS_ESC["pi"]

# The usage text: the syntax line, the options, and the note on ESC.
USAGE_LINES = {
    "vorla": [b"\n\r   mandatory parameter:",
              b" -n:x to compute x decimals",
              b"   optionnal parameters:",
              b" -t:x to display the percentage every x seconds (default=2s)",
              b" -s:x to save the data every x seconds",
              b" -j:x to use x threads (default: all CPUs)",
              b" -r   to display a raw output",
              b" -i   ignore saved data",
              b" -c   output to console"],
    "pi": [b"\n\r   mandatory parameters:",
           b" -n:x to compute x decimals",
           b" -f:x formula used to compute Pi:",
           b"   :1 16*atn(1/5) - 4*atn(1/239)",
           b"   :2 48*atn(1/18) + 32*atn(1/57) - 20*atn(1/239)",
           b"   :3 176*atn(1/57) + 28*atn(1/239)- 48atn(1/682) + 96*atn(1/12943)",
           b"   optionnal parameters:",
           b" -t:x to display the percentage every x seconds (default=2s)",
           b" -s:x to save the data every x seconds",
           b" -j:x to use x threads (default: all CPUs)",
           b" -i   ignore saved data",
           b" -r   to display a raw output",
           b" -c   output to console"],
}
USAGE_LINES["vorla16"] = USAGE_LINES["vorla"]
USAGE_LINES["pi32"] = USAGE_LINES["pi"]
RESUME_NOTE = [b"-" * 64,
               b"   If you press ESC while computing, all necessary data will be",
               b"saved so that unless you restart the program with -i parameter,",
               b"the computing will resume where it was interrupted.",
               b"   This allows starting very long computings in several steps.",
               b"-" * 64]


def usage(prog, name):
    """The whole usage text of prog run as `name` (its argv[0])."""
    syntax = (b"Syntax: %s [parameters]" if prog in E_PROGRAMS else b"\n\rSyntax: %s [parameters]") % name.encode()
    return syntax + b"".join(line + b"\n" for line in USAGE_LINES[prog] + RESUME_NOTE)


def value_refused(what, shown):
    """-n, -t, -s or -f with anything but a sign and digits; shown as typed."""
    return b'%s "%s" is not a number.\n' % (what, shown)


def cannot_write(reason):
    """The directory that takes no new file, refused before the run computes."""
    return b"Cannot write the decimals files in this directory: %s.\n" % reason


def directory_at(name):
    """A directory at a decimals file the run will write."""
    return b"%s is a directory; the decimals cannot be written there.\n" % name


def reason(name, why):
    """The line after a failed write of the file `name`."""
    return b"%s: %s.\n" % (name, why)


# After "Insufficient memory." for a count past the 16-bit numbers.
LIMITED = {"vorla16": b"vorla16 computes at most 157814 decimals; vorla computes more.\n",
           "pi": b"pi computes at most 157814 decimals; pi32 computes more.\n"}


def threads_refused(shown):
    """-j with anything but 1 to 1024 in digits; shown as typed."""
    return b'Thread count "%s" is out of range (1 to 1024).\n' % shown


E_HEADING_1 = b"Starting computing of e=1+1/1!+1/2!+1/3!+..."
E_HEADING_2 = b"\n\nStarting 2nd methode e=(...(1/n+1)+1)/(n-1)...+1)/5+1)/4+1)/3+1)/2+1)/1+1"
E_BANNER = rb"Computing decimals of E using two different methods\n-{51}\n[^\n]+\n[^\n]+\n"


def count_line(count):
    return b"\nDecimals count=%d\n\r" % count


def entry(prog, announced, name):
    """The decimals writer's message on entry."""
    word = b"decimales" if prog in ("pi", "pi32") else b"decimals"
    return b"\n\rWriting %d %s to file %s...\n\r" % (announced, word, name.encode())


def decimals_error(name):
    return b"\nError writing decimals file %s...\n" % name.encode()


# Progress lines (whole seconds) and final lines (two decimals) of a
# compute loop and of the decimals writer.
METHOD_PROGRESS = rb"\r *\d+\.\d\d%  Terms:\d+  Term/sec:\d+  Time:\d+s"
METHOD_FINAL = rb"\r100\.00%  Terms:(\d+)  Term/sec:(\d+)  Time:(\d+\.\d\d)s"
WRITER_PROGRESS = rb"\r *\d+\.\d\d%  Decimal/sec:\d+ Time:\d+s"
WRITER_FINAL = rb"\r100\.00%  Decimal/sec:(\d+) Time:(\d+\.\d\d)s"


def ends_with(out, end):
    """At a terminal the program ends its last line on exit."""
    return out.endswith(end) or out.endswith(end + b"\r\n")


def proven(count, asked):
    """What follows each decimals file: the decimals proven, and the ones
    asked for that are not."""
    text = b"\nProven decimals: %d" % count
    if count < asked:
        text += b"\nDecimals %d to %d may be wrong; ask for a few more to prove them." % (count + 1, asked)
    return text


# Both lines, with the count and the range as numbers; and as a pattern
# that captures nothing.
PROVEN = rb"\nProven decimals: (\d+)(?:\nDecimals (\d+) to (\d+) may be wrong; ask for a few more to prove them\.)?"
PROVEN_ANY = rb"\nProven decimals: \d+(?:\nDecimals \d+ to \d+ may be wrong; ask for a few more to prove them\.)?"


def unreadable(prog, reason):
    """A context file that exists but could not be opened or read."""
    return b"Context file %s cannot be read: %s.\n" % (CONTEXT[prog].encode(), reason.encode())


def not_removed(prog, reason):
    """-i could not remove the context file."""
    return b"Context file %s cannot be removed: %s; run in another directory.\n" % (CONTEXT[prog].encode(),
                                                                                     reason.encode())


def not_removed_at_end(prog, reason):
    """A complete run could not remove the context file it had read or saved."""
    return b"\nContext file %s could not be removed: %s.\n" % (CONTEXT[prog].encode(), reason.encode())


# A second run in a directory that a run of the same family holds.
BUSY = {"vorla": b"Another run of vorla or vorla16 is using this directory.\n",
        "pi": b"Another run of pi or pi32 is using this directory.\n"}
BUSY["vorla16"] = BUSY["vorla"]
BUSY["pi32"] = BUSY["pi"]
CLOSED_OUTPUT = b"Standard output is closed; there is nowhere to write the decimals.\n"
