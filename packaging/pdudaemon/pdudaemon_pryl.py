"""pdudaemon driver for the PRYL eight-channel USB multiplexer, found by pdudaemon under the driver
name ``pryl`` through its ``pdudaemon.driver`` entry point.

A PRYL is a PDU whose ports 1 to 8 are its channels: ``on`` selects the port's channel, ``off``
switches all eight channels off (a PRYL has at most one on), and pdudaemon's ``reboot`` is its off,
its delay and on. The PDU's settings name the PRYL by ``serial`` (its serial number), ``device``
(its port, such as /dev/pryl/SERIAL) or both (prylctl then checks that they agree); ``prylctl`` may
name the program, which is the packaged /usr/bin/prylctl otherwise (the daemon's PATH does not
choose it). A prylctl that fails, or does not end within TIMEOUT, fails the request, so pdudaemon
tries again and logs the failure.

A request that can never succeed (a port other than 1 to 8, a PDU that names no PRYL) runs
nothing. pdudaemon 1.x answers each request with its outcome: there the refusal fails the request,
which the daemon tries again as it does any failure. Before 1.x the daemon answers that it accepted
the request whatever happens and only its log tells: there the refusal is logged once and the
request ends, so that it does not hold the PDU's queue through retries that cannot change it.
"""
import inspect
import logging
import os
import selectors
import signal
import subprocess
import time

from pdudaemon.drivers.driver import FailedRequestException, PDUDriver

log = logging.getLogger("pdud.drivers.pryl")
CHANNELS = [str(channel) for channel in range(1, 9)]
PRYLCTL = "/usr/bin/prylctl"
# What one prylctl can take when it ends by itself: a PRYL that stops answering costs one exchange
# its whole read budget (21 reads of 2.62 s each), a port that another program holds is waited for
# (prylctl's --wait-port, 5 s by default), and starting, discovery and the command a few seconds.
TIMEOUT = 65
# prylctl writes a line or two; more than this of its output is read and dropped.
OUTPUT_LIMIT = 64 * 1024


def failures_answered():
    """Whether this pdudaemon answers a request with its outcome, as 1.x does: the release whose
    runner also takes a delay between retries."""
    from pdudaemon.pdurunner import PDURunner
    return "retrydelay" in inspect.signature(PDURunner).parameters


def run_bounded(command):
    """Runs command, without a shell, in a process group of its own. Returns its exit status, or
    None when it did not end within TIMEOUT, and the first OUTPUT_LIMIT bytes of its output. What
    is left of its group when it ends or is ended at the limit is ended with it."""
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + TIMEOUT
    kept = bytearray()
    with child, selectors.DefaultSelector() as selector:
        selector.register(child.stdout, selectors.EVENT_READ)
        while (left := deadline - time.monotonic()) > 0:
            if selector.select(left):
                chunk = os.read(child.stdout.fileno(), OUTPUT_LIMIT)
                if not chunk:
                    break
                kept += chunk[:OUTPUT_LIMIT - len(kept)]
        try:
            status = child.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = None
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    return status, bytes(kept)


class PRYL(PDUDriver):
    def __init__(self, hostname, settings):
        self.hostname = hostname
        self.settings = settings
        choice = []
        for key in ("serial", "device"):
            if key in settings:
                choice += [f"--{key}", str(settings[key])]
        self.prylctl = [str(settings.get("prylctl", PRYLCTL)), *choice]
        # Refused here rather than raised, which would end the daemon with all its PDUs.
        self.refusal = None if choice else \
            f"PDU {hostname}: name the PRYL with \"serial\" or \"device\"; its requests are refused"
        if self.refusal:
            log.error(self.refusal)
        super().__init__()

    @classmethod
    def accepts(cls, drivername):
        return drivername == "pryl"

    def port_interaction(self, command, port_number):
        # pdudaemon hands the port on as the listener read it: a number or, from its HTTP
        # listener since 0.0.8.109, text.
        channel = str(port_number).strip()
        if self.refusal:
            self._refuse(self.refusal)
        elif channel not in CHANNELS:
            self._refuse(f"PDU {self.hostname}: port {port_number!r} is not one of the PRYL's channels 1 to 8; refused")
        elif command == "on":
            self._run("select", channel)
        elif command == "off":
            self._run("off")
        else:
            raise FailedRequestException(f"PDU {self.hostname}: no request {command!r}")

    @staticmethod
    def _refuse(message):
        if failures_answered():
            raise FailedRequestException(message)
        log.error(message)

    def _run(self, *args):
        command = [*self.prylctl, *args]
        log.info("running %s", command)
        try:
            status, output = run_bounded(command)
        except OSError as error:
            raise FailedRequestException(f"{command}: {error}") from error
        text = output.decode(errors="replace").strip()
        if len(output) == OUTPUT_LIMIT:
            text += f" [its output cut at {OUTPUT_LIMIT // 1024} KiB]"
        if status is None:
            raise FailedRequestException(f"{command} did not end within {TIMEOUT} s and was ended with its children: {text}")
        if status != 0:
            raise FailedRequestException(f"{command} ended with {status}: {text}")
        log.info("%s: %s", command, text)
