"""The packaged labgrid module and pdudaemon driver, from the source tree, against the labgrid and
pdudaemon that this Python finds, with stand-ins: a prylctl that records its words, an ssh that
runs its line as sshd does (one line for a shell), a resource that needs no udev or coordinator.
The same file runs in the USB guest's Debian roots for the frameworks' newer releases.

usage: drivers_test.py [unittest options]
PRYL_MODULES: the folders of pryl.py and pdudaemon_pryl.py, colon-separated (the repository's
packaging/ folders when unset)
"""
import contextlib
import logging
import os
import shutil
import stat
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.dont_write_bytecode = True  # nothing written into the source tree
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = (os.environ.get("PRYL_MODULES") or f"{source}/packaging/labgrid:{source}/packaging/pdudaemon").split(":")

# A prylctl that writes its words, one a line, to $PRYL_WORDS, then does what $PRYL_DO says.
STAND_IN_PRYLCTL = """#!/bin/sh
printf '%s\\n' "$@" >"$PRYL_WORDS"
case $PRYL_DO in
  fail) echo "prylctl: the port is in use by another program" >&2; exit 3 ;;
  flood) head -c 5000000 /dev/zero | tr '\\0' x; echo "Operation successful" ;;
  hang) sleep 300 & echo $! >"$PRYL_WORDS.child"; sleep 300 ;;
  *) echo "Operation successful" ;;
esac
"""
# An ssh that takes its options and host, then, as sshd does, joins the words after -- into one
# line for the account's shell.
STAND_IN_SSH = """#!/bin/sh
while [ "$1" != -- ]; do shift; done
shift
exec sh -c "$*"
"""


def script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


class StandIns(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        # A word that ran as a command on the stand-in host would leave its file here.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.folder)
        self.words = f"{self.folder}/words"
        self.prylctl = script(f"{self.folder}/prylctl", STAND_IN_PRYLCTL)
        os.environ["PRYL_WORDS"] = self.words
        os.environ["PRYL_DO"] = "succeed"

    def words_received(self):
        if not os.path.exists(self.words):
            return None
        with open(self.words) as f:
            return f.read().splitlines()


try:
    import labgrid  # noqa: F401
except ImportError:
    labgrid = None

if labgrid:
    from labgrid import Target
    from labgrid.driver.exception import ExecutionError
    from labgrid.protocol import ResetProtocol
    from labgrid.resource.common import ResourceManager
    from labgrid.resource.remote import NetworkUSBFlashableDevice
    from labgrid.util.ssh import sshmanager
    import pryl

    class LocalMux(pryl.PRYLMux):
        """A PRYLMux without udev: its device is set by the test."""
        manager_cls = ResourceManager

    class ExportedMux(NetworkUSBFlashableDevice):
        """An exported PRYL without a coordinator."""
        manager_cls = ResourceManager

    class Device:
        def __init__(self, node):
            self.device_node = node

    class Labgrid(StandIns):
        def target(self, devnode, remote):
            target = Target("main")
            if remote:
                mux = ExportedMux(target, None, host="exporter", busnum=1, devnum=2, path="1-1",
                                  vendor_id=0x7a3e, model_id=0x4c19, devnode=devnode)
                ssh = script(f"{self.folder}/ssh", STAND_IN_SSH)
                connection = mock.Mock(get_prefix=mock.Mock(return_value=[ssh, "-x", "exporter"]))
                patcher = mock.patch.object(sshmanager, "get", return_value=connection)
                patcher.start()
                self.addCleanup(patcher.stop)
            else:
                mux = LocalMux(target, None, match={"ID_SERIAL_SHORT": "PRYL000000001"})
                mux.device = Device(devnode) if devnode else None
            mux.avail = devnode is not None
            return target, mux

        def driver(self, kind, tool=None, remote=False, devnode="/dev/ttyACM0", **settings):
            target, _ = self.target(devnode, remote)
            driver = kind(target, None, **settings)
            driver.tool = tool or self.prylctl
            target.activate(driver)
            return driver

        def test_words_reach_prylctl_whole_on_this_host_and_on_an_exporter(self):
            spaced = script(f"{self.folder}/a tool's folder; echo", STAND_IN_PRYLCTL)
            for remote in (False, True):
                for devnode, tool in [
                    ("/dev/pryl/by-path/pci-0000:00:1d.7-usb-0:1.2:1.0", None),
                    ("/dev/ttyACM0; touch planted; echo", None),
                    ("/dev/$(touch planted) `touch planted` 'it''s' \"x\" *", None),
                    ("/dev/ttyACM0", spaced),
                ]:
                    with self.subTest(remote=remote, devnode=devnode, tool=tool):
                        driver = self.driver(pryl.PRYLMuxDriver, tool=tool, remote=remote, devnode=devnode)
                        driver.select(3)
                        self.assertEqual(self.words_received(), ["--device", devnode, "select", "3"])
                        self.assertFalse(os.path.exists(f"{self.folder}/planted"), "a word ran on the host")
                        os.remove(self.words)

        def test_settings_are_finite_positive_seconds_and_a_channel_is_an_integer_1_to_8(self):
            wrong = [("timeout", v) for v in (float("nan"), float("inf"), 0, -1, True, "5", 1e308)] + \
                    [("delay", v) for v in (float("nan"), float("-inf"), 0, True, 3600.5, 1e308)] + \
                    [("channel", v) for v in (True, 1.0, 0, 9, "1", None)]
            for name, value in wrong:
                with self.subTest(name=name, value=value):
                    with self.assertRaises(ValueError):
                        self.driver(pryl.PRYLPowerDriver, **{name: value})
            for name, value in [("timeout", 0.5), ("timeout", 120), ("delay", 0.25), ("delay", 3600), ("channel", 8)]:
                with self.subTest(name=name, value=value):
                    self.driver(pryl.PRYLPowerDriver, **{name: value})
            # labgrid-client's --delay sets the delay past the validator.
            power = self.driver(pryl.PRYLPowerDriver)
            power.delay = 1e308
            with self.assertRaisesRegex(ExecutionError, "delay"):
                power.cycle()
            mux = self.driver(pryl.PRYLMuxDriver)
            for channel in (True, 1.0, 9):
                with self.subTest(select=channel), self.assertRaisesRegex(ExecutionError, "channels 1 to 8"):
                    mux.select(channel)
            self.assertIsNone(self.words_received(), "prylctl ran")

        def test_an_unplugged_pryl_raises_execution_error_and_runs_nothing(self):
            for remote in (False, True):
                with self.subTest(remote=remote):
                    target, mux = self.target("/dev/ttyACM0", remote)
                    driver = pryl.PRYLMuxDriver(target, None, timeout=5)
                    driver.tool = self.prylctl
                    target.activate(driver)
                    mux.avail = False
                    if not remote:
                        mux.device = None
                    with self.assertRaisesRegex(ExecutionError, "not plugged in"):
                        driver.off()
                    self.assertIsNone(self.words_received())

        def test_power_driver_resets_by_a_cycle(self):
            power = self.driver(pryl.PRYLPowerDriver, channel=4, delay=0.5)
            reset = power.target.get_driver(ResetProtocol)
            self.assertIs(reset, power)
            reset.reset()
            self.assertEqual(self.words_received(), ["--device", "/dev/ttyACM0", "cycle", "4", "--delay", "0.500"])

        def test_output_is_logged_on_success_and_raised_on_failure(self):
            mux = self.driver(pryl.PRYLMuxDriver)
            with self.assertLogs(mux.logger, logging.DEBUG) as logged:
                mux.off()
            self.assertIn("Operation successful", "\n".join(logged.output))
            os.environ["PRYL_DO"] = "fail"
            with self.assertRaisesRegex(ExecutionError, "^prylctl: the port is in use by another program$"):
                mux.select(1)
else:
    # Shown as skipped, and counted so by ctest, rather than left out of the run.
    @unittest.skip("no labgrid")
    class Labgrid(unittest.TestCase):
        def test_labgrid(self):
            pass


try:
    import pdudaemon  # noqa: F401
except ImportError:
    pdudaemon = None

if pdudaemon:
    from pdudaemon.drivers.driver import FailedRequestException
    import pdudaemon_pryl

    class Pdudaemon(StandIns):
        def pdu(self, **settings):
            return pdudaemon_pryl.PRYL("pryl-test", {"driver": "pryl", "prylctl": self.prylctl, **settings})

        def outcome(self, pdu, request, port):
            """What a request came to: "done", or the failure it raised, with what the driver logged."""
            lines = []
            handler = logging.Handler(logging.INFO)
            handler.emit = lambda record: lines.append(record.getMessage())
            logger = logging.getLogger("pdud.drivers.pryl")
            logger.addHandler(handler)
            logger.setLevel(logging.INFO)
            try:
                pdu.handle(request, port)
                result = "done"
            except FailedRequestException as error:
                result = f"failed: {error}"
            finally:
                logger.removeHandler(handler)
            return result, "\n".join(lines)

        def test_settings_name_the_pryl_by_serial_device_or_both(self):
            for settings, words in [
                ({"serial": "PRYL000000001"}, ["--serial", "PRYL000000001"]),
                ({"device": "/dev/pryl/by-path/pci-0000:00:1d.7-usb-0:1.2:1.0"}, ["--device", "/dev/pryl/by-path/pci-0000:00:1d.7-usb-0:1.2:1.0"]),
                ({"serial": "PRYL000000001", "device": "/dev/pryl/PRYL000000001"},
                 ["--serial", "PRYL000000001", "--device", "/dev/pryl/PRYL000000001"]),
                ({"serial": "a b; touch planted"}, ["--serial", "a b; touch planted"]),
            ]:
                for port, request, command in [(3, "on", ["select", "3"]), ("8", "off", ["off"])]:
                    with self.subTest(settings=settings, port=port, request=request):
                        self.assertEqual(self.outcome(self.pdu(**settings), request, port)[0], "done")
                        self.assertEqual(self.words_received(), words + command)

        def test_a_request_that_can_never_succeed_runs_nothing_and_says_why_once(self):
            for settings, port, why in [
                ({"serial": "PRYL000000001"}, 9, "port 9 is not one of the PRYL's channels 1 to 8"),
                ({"serial": "PRYL000000001"}, "0", "port '0' is not one of the PRYL's channels"),
                ({"serial": "PRYL000000001"}, "1.0", "port '1.0' is not one of the PRYL's channels"),
                ({}, 2, "name the PRYL with \"serial\" or \"device\""),
            ]:
                with self.subTest(settings=settings, port=port):
                    with self.assertLogs("pdud.drivers.pryl", logging.ERROR) if not settings else contextlib.nullcontext():
                        pdu = self.pdu(**settings)
                    result, logged = self.outcome(pdu, "on", port)
                    # Said once: as the request's failure, or in the log with the request ended.
                    self.assertEqual((why in result) + logged.count(why), 1, f"{result}; {logged}")
                    self.assertIsNone(self.words_received(), "prylctl ran")

        def test_one_prylctl_is_bounded_in_time_and_output(self):
            os.environ["PRYL_DO"] = "flood"
            result, logged = self.outcome(self.pdu(serial="PRYL000000001"), "on", 1)
            self.assertEqual(result, "done")
            self.assertIn("its output cut at 64 KiB", logged)
            self.assertLess(len(logged), 2 * pdudaemon_pryl.OUTPUT_LIMIT)
            os.environ["PRYL_DO"] = "hang"
            # The stand-in starts its child before it hangs; a busy or emulated machine may take
            # longer than the limit to get that far, so the limit doubles until it does.
            child_file, limit = f"{self.words}.child", 1
            while True:
                with mock.patch.object(pdudaemon_pryl, "TIMEOUT", limit):
                    result, _ = self.outcome(self.pdu(serial="PRYL000000001"), "on", 1)
                self.assertIn(f"did not end within {limit} s", result)
                if limit >= 64 or os.path.exists(child_file) and os.path.getsize(child_file):
                    break
                limit *= 2
            with open(child_file) as f:
                child = int(f.read())
            self.assertTrue(ended(child), f"prylctl's child {child} outlived it")

        def test_a_failing_prylctl_fails_the_request_with_its_message(self):
            os.environ["PRYL_DO"] = "fail"
            result, _ = self.outcome(self.pdu(device="/dev/pryl/PRYL000000001"), "off", 4)
            self.assertRegex(result, "ended with 3: prylctl: the port is in use by another program$")
else:
    @unittest.skip("no pdudaemon")
    class Pdudaemon(unittest.TestCase):
        def test_pdudaemon(self):
            pass


def ended(pid):
    """Whether process pid is gone or a zombie (waiting for a parent that is not this test)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ")[1].startswith("Z"):
                    return True
        except (FileNotFoundError, ProcessLookupError):  # gone before, or while, it was read
            return True
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
