"""pdudaemon driver for the PRYL eight-channel USB multiplexer, found by pdudaemon under the driver
name ``pryl`` through its ``pdudaemon.driver`` entry point.

A PRYL is a PDU whose ports 1 to 8 are its channels: ``on`` selects the port's channel, ``off``
switches all eight channels off (a PRYL has at most one on), and pdudaemon's ``reboot`` is its off,
its delay and on. The PDU's settings name the PRYL by ``serial`` (its serial number), ``device``
(its port, such as /dev/pryl/SERIAL) or both (prylctl then checks that they agree); ``prylctl`` may
name the program, which is the packaged /usr/bin/prylctl otherwise (the daemon's PATH does not
choose it). A prylctl that fails, or does not end within TIMEOUT, fails the request, so pdudaemon
tries again and logs the failure. The request ends when prylctl does: what it left running in its
process group, such as a child that holds its output open, is ended then.

A request that can never succeed (a port other than 1 to 8, a PDU that names no PRYL) runs
nothing. pdudaemon 1.x answers each request with its outcome: there the refusal fails the request,
which the daemon tries again as it does any failure. Before 1.x the daemon answers that it accepted
the request whatever happens and only its log tells: there the refusal is logged once and the
request ends, so that it does not hold the PDU's queue through retries that cannot change it. Which
of the two this daemon does is read from its own processing of a request, and logged once.
"""
import asyncio
import functools
import logging
import os
import selectors
import signal
import subprocess
import threading
import time
import types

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


def answering():
    """Whether this pdudaemon answers a request with its outcome, and how that was told. The answer
    of both listeners is what the daemon's process_request returns for a job: it is given a job
    that failed, on a runner that stands in for the PDU's. 1.x answers it as failed; 0.0.8 as
    accepted. What cannot be told so is taken as an answer that is OK whatever happens."""
    try:
        from pdudaemon import listener

        class FailingRunner:
            async def do_job_async(self, port, request):
                return False

        args = listener.Args()
        args.alias, args.hostname, args.port, args.request, args.delay = None, "pryl-probe", "1", "on", None
        daemon = types.SimpleNamespace(runners={"pryl-probe": FailingRunner()})
        outcome = []

        def probe():
            try:
                outcome.append(asyncio.run(listener.process_request(args, {"pdus": {"pryl-probe": {}}}, daemon)))
            except Exception as error:  # whatever a release of pdudaemon does differently
                outcome.append(described(error))
        # Drivers are made while the daemon's event loop runs, which the probe's loop may not share.
        thread = threading.Thread(target=probe, daemon=True)
        thread.start()
        thread.join(10)
        answer = outcome[0] if outcome else "no answer within 10 s"
    except Exception as error:
        answer = described(error)
    if answer is False:
        return True, "pdudaemon answers a request with its outcome (a failed job is answered as failed)"
    if answer is True:
        return False, "pdudaemon answers every request as accepted whatever happens (a failed job is answered as accepted)"
    return False, f"pdudaemon's answer to a failed job could not be told ({answer}); taken as one that is OK whatever happens"


def described(error):
    return f"{type(error).__name__}: {error}"


@functools.cache
def failures_answered():
    """Whether a refusal fails the request (or is only logged); read, and logged, once."""
    answers, how = answering()
    log.info("%s: a request that can never succeed is %s", how,
             "failed, and retried as any failure" if answers else "refused in the log alone, once")
    return answers


def run_bounded(command):
    """Runs command, without a shell, in a process group of its own, until it ends or TIMEOUT
    passes. Returns its exit status, or None when it did not end in time, and the first
    OUTPUT_LIMIT bytes of its output: what it wrote while it ran and what the pipe holds when it
    ends. What it left running in its group, such as a child holding the output open, is ended
    before command is reaped, while the group's id is still its own."""
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
    kept = bytearray()
    with child:
        try:
            ended = wait_reading(child, kept)
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        status = child.wait()
    return status if ended else None, bytes(kept)


def wait_reading(child, kept):
    """Reads child's output into kept until child ends or TIMEOUT passes; whether it ended."""
    deadline = time.monotonic() + TIMEOUT
    output = child.stdout.fileno()
    os.set_blocking(output, False)
    exited = os.pidfd_open(child.pid)
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(output, selectors.EVENT_READ)
            selector.register(exited, selectors.EVENT_READ)
            while (left := deadline - time.monotonic()) > 0:
                ready = {key.fd for key, _ in selector.select(left)}
                if output in ready and not read_some(output, kept):
                    selector.unregister(output)
                    output = None
                if exited in ready:
                    # What it wrote is in the pipe; what a process it left behind writes since
                    # may never end, and is dropped once kept is full.
                    while output is not None and len(kept) < OUTPUT_LIMIT and read_some(output, kept, True):
                        pass
                    return True
            return False
    finally:
        os.close(exited)


def read_some(output, kept, drain=False):
    """Reads what the pipe holds into kept, up to OUTPUT_LIMIT in all; False at its end, and also
    when it is empty for now if drain is set."""
    try:
        chunk = os.read(output, OUTPUT_LIMIT)
    except BlockingIOError:
        return not drain
    kept += chunk[:OUTPUT_LIMIT - len(kept)]
    return bool(chunk)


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
        failures_answered()  # read, and logged, when the daemon starts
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
