"""pdudaemon driver for the PRYL eight-channel USB multiplexer, found by pdudaemon under the driver
name ``pryl`` through its ``pdudaemon.driver`` entry point.

A PRYL is a PDU whose ports 1 to 8 are its channels: ``on`` selects the port's channel, ``off``
switches all eight channels off (a PRYL has at most one on), and pdudaemon's ``reboot`` is its off,
its delay and on. The PDU's settings name the PRYL by ``serial`` (its serial number) or ``device``
(its port, such as /dev/pryl/SERIAL); ``prylctl`` may name the program, which is the packaged
/usr/bin/prylctl otherwise (the daemon's PATH does not choose it). A prylctl that fails, or does not
end within two minutes, fails the request, so pdudaemon tries again and logs the failure.
"""
import logging
import subprocess

from pdudaemon.drivers.driver import FailedRequestException, PDUDriver

log = logging.getLogger("pdud.drivers.pryl")
CHANNELS = [str(channel) for channel in range(1, 9)]
PRYLCTL = "/usr/bin/prylctl"
TIMEOUT = 120


class PRYL(PDUDriver):
    def __init__(self, hostname, settings):
        self.hostname = hostname
        self.settings = settings
        if "device" in settings:
            choice = ["--device", str(settings["device"])]
        elif "serial" in settings:
            choice = ["--serial", str(settings["serial"])]
        else:
            raise FailedRequestException(f"PDU {hostname}: name the PRYL with \"serial\" or \"device\"")
        self.prylctl = [str(settings.get("prylctl", PRYLCTL)), *choice]
        super().__init__()

    @classmethod
    def accepts(cls, drivername):
        return drivername == "pryl"

    def port_interaction(self, command, port_number):
        # pdudaemon hands the port on as the listener read it: a number or, from its HTTP
        # listener since 0.0.8.109, text.
        channel = str(port_number).strip()
        if channel not in CHANNELS:
            raise FailedRequestException(f"PDU {self.hostname}: port {port_number!r} is not one of the PRYL's channels 1 to 8")
        if command == "on":
            self._run("select", channel)
        elif command == "off":
            self._run("off")
        else:
            raise FailedRequestException(f"PDU {self.hostname}: no request {command!r}")

    def _run(self, *args):
        command = [*self.prylctl, *args]
        log.info("running %s", command)
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT, check=False)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise FailedRequestException(f"{command}: {error}") from error
        output = done.stdout.decode(errors="replace").strip()
        if done.returncode != 0:
            raise FailedRequestException(f"{command} ended with {done.returncode}: {output}")
        log.info("%s: %s", command, output)
