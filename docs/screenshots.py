#!/usr/bin/env python3
"""Pictures of the running program for the quick guide.

screenshots.py VISTREL OUTPUT_DIR

Makes a small folder of clips with ffmpeg, starts the built program (VISTREL) on
one of them on a private X server (Xvfb, no outside display is used), and writes
one-page PDFs for groff's PDFPIC into OUTPUT_DIR:

    shot-main.pdf        the main window with the folder and the clip loaded
    shot-info.pdf        the clip information (Ctrl+I)
    shot-fullscreen.pdf  full screen with the floating timecode and controls (F)

The program runs with a home folder of its own, so the builder's preferences are
neither read nor changed. Every file is written beside its final name first and
renamed when complete; any failure removes what was begun and exits with status 1
and a message naming the step. Every child ends with the script.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCREEN = (1600, 1000)
SHOTS = ("main", "info", "fullscreen")


class Failed(Exception):
    pass


def run(argv, env=None, timeout=60):
    r = subprocess.run(argv, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Failed(f"{argv[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace').strip()[-400:]}")
    return r.stdout


def make_clips(folder):
    """Three short HD clips with source timecode and two sound tracks each."""
    os.makedirs(folder)
    clips = [
        ("A001_C001.mov", "testsrc2=size=1280x720:rate=25", "10:00:00:00", 440),
        ("A001_C002.mov", "smptehdbars=size=1280x720:rate=25", "10:02:13:05", 1000),
        ("A001_C003.mov", "testsrc=size=1280x720:rate=25", "10:05:40:12", 660),
    ]
    for name, video, tc, tone in clips:
        run(["ffmpeg", "-nostdin", "-v", "error", "-y",
             "-f", "lavfi", "-t", "4", "-i", video,
             "-f", "lavfi", "-i", f"sine=frequency={tone}:duration=4:sample_rate=48000",
             "-f", "lavfi", "-i", f"sine=frequency={tone * 1.5}:duration=4:sample_rate=48000",
             "-map", "0:v", "-map", "1:a", "-map", "2:a",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
             "-c:a", "pcm_s16le", "-timecode", tc, os.path.join(folder, name)], timeout=120)


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        xvfb.kill()
        raise Failed("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def window_of(env, program, timeout=60):
    """The main window's id, once it is mapped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise Failed(f"the program ended before its window appeared (status {program.returncode})")
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vistrel ·"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        if ids:
            return ids[0].decode()
        time.sleep(0.3)
    raise Failed("the main window did not appear")


def geometry(env, window):
    """The window's box on the screen (inside the window manager's frame)."""
    out = run(["xwininfo", "-id", window], env=env).decode()
    values = {}
    for line in out.splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def settle(env, least=2.0, most=30.0):
    """Waits until the screen has stopped changing (thumbnails, lamps, a loading
    clip): the same picture twice in a row, and at least `least` seconds."""
    start = time.monotonic()
    last = None
    while time.monotonic() - start < most:
        time.sleep(0.6)
        now = run(["xwd", "-root", "-silent"], env=env)
        if now == last and time.monotonic() - start >= least:
            return
        last = now


def capture(env, png, box=None):
    argv = ["import", "-window", "root"]
    if box:
        x, y, w, h = box
        argv += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    run(argv + [png], env=env)


def key(env, window, name):
    run(["xdotool", "mousemove", "--window", window, "300", "200"], env=env)
    run(["xdotool", "key", "--clearmodifiers", name], env=env)


def to_pdf(png, pdf):
    part = pdf + ".part"
    run(["img2pdf", "--output", part, png])
    os.replace(part, pdf)


def stop(proc, grace):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def take(vistrel, out_dir, work):
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config", "Vistrel")
    os.makedirs(config)
    # The floating controls stay up for the picture instead of fading after 3 s.
    with open(os.path.join(config, "prefs.json"), "w") as f:
        f.write('{"fs_hide_after": 120}\n')
    folder = os.path.join(home, "Footage", "Day 1")
    make_clips(folder)

    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "TZ")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_AT_BRIDGE="1")
    xvfb, display = start_xvfb(env)
    env["DISPLAY"] = display
    program = None
    wm = None
    try:
        # A window manager, so that dialogs sit where a user sees them.
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = subprocess.Popen([vistrel, os.path.join(folder, "A001_C001.mov")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = window_of(env, program)
        settle(env, least=4.0)
        for _ in range(3):
            key(env, window, "shift+Right")   # a second into the clip
        settle(env)
        box = geometry(env, window)
        pngs = {name: os.path.join(work, name + ".png") for name in SHOTS}
        capture(env, pngs["main"], box)

        key(env, window, "ctrl+i")
        settle(env)
        capture(env, pngs["info"], box)
        key(env, window, "Escape")
        settle(env)

        key(env, window, "f")
        settle(env)
        capture(env, pngs["fullscreen"])
        key(env, window, "Escape")
        if program.poll() is not None:
            raise Failed(f"the program ended early (status {program.returncode})")
    finally:
        stop(program, 15)
        stop(wm, 5)
        stop(xvfb, 5)
    for name in SHOTS:
        to_pdf(pngs[name], os.path.join(out_dir, f"shot-{name}.pdf"))


def main(argv):
    if len(argv) != 3:
        print("usage: screenshots.py VISTREL OUTPUT_DIR", file=sys.stderr)
        return 1
    vistrel, out_dir = os.path.abspath(argv[1]), argv[2]
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vistrel-shots-")
    try:
        take(vistrel, out_dir, work)
        return 0
    except (Failed, OSError, subprocess.TimeoutExpired) as e:
        print(f"screenshots.py: {e}", file=sys.stderr)
        for name in SHOTS:
            for suffix in ("", ".part"):
                path = os.path.join(out_dir, f"shot-{name}.pdf{suffix}")
                if os.path.exists(path):
                    os.unlink(path)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
