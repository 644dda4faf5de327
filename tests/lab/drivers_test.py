"""The packaged labgrid module and pdudaemon driver, from the source tree, against the labgrid and
pdudaemon that this Python finds, with stand-ins: a prylctl that records its words, an ssh that
runs its line as sshd does (one line for a shell), a resource that needs no udev or coordinator.
The same file runs in the USB guest's Debian roots for the frameworks' newer releases.

usage: drivers_test.py [unittest options]
PRYL_MODULES: the folders of pryl.py and pdudaemon_pryl.py, colon-separated (the repository's
packaging/ folders when unset)
"""
import asyncio
import contextlib
import importlib.metadata
import json
import logging
import os
import shutil
import stat
import sys
import tempfile
import time
import types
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
  linger) (sleep 60; echo "the child's late line") & echo $! >"$PRYL_WORDS.child"
    echo "$PRYL_SAYS"; exit "$PRYL_EXIT" ;;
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
    from labgrid import Environment, Target
    from labgrid.driver.exception import ExecutionError
    from labgrid.exceptions import InvalidConfigError
    from labgrid.factory import target_factory
    from labgrid.protocol import PowerProtocol, ResetProtocol
    from labgrid.resource.common import ResourceManager
    from labgrid.resource.remote import NetworkUSBFlashableDevice
    from labgrid.util.ssh import sshmanager
    import pryl

    @target_factory.reg_resource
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
            huge = 10 ** 5000  # past a float, and past the digits Python prints
            wrong = [("timeout", v) for v in (float("nan"), float("inf"), 0, -1, True, "5", 1e308, 10 ** 400, huge)] + \
                    [("delay", v) for v in (float("nan"), float("-inf"), 0, True, 3600.5, 1e308, huge)] + \
                    [("channel", v) for v in (True, 1.0, 0, 9, "1", None, huge)]
            for name, value in wrong:
                with self.subTest(name=name, value=pryl.shown(value)):
                    with self.assertRaisesRegex(InvalidConfigError, f"^{name}: "):
                        self.driver(pryl.PRYLPowerDriver, **{name: value})
            for name, value in [("timeout", 0.5), ("timeout", 120), ("delay", 0.25), ("delay", 3600), ("channel", 8)]:
                with self.subTest(name=name, value=value):
                    self.driver(pryl.PRYLPowerDriver, **{name: value})
            # labgrid-client's --delay sets the delay past the validator.
            for name, value in [("delay", 1e308), ("delay", huge), ("timeout", huge)]:
                with self.subTest(set_later=name):
                    power = self.driver(pryl.PRYLPowerDriver)
                    setattr(power, name, value)
                    with self.assertRaisesRegex(ExecutionError, f"^{name}: "):
                        power.cycle()
            mux = self.driver(pryl.PRYLMuxDriver)
            for channel in (True, 1.0, 9, huge):
                with self.subTest(select=channel), self.assertRaisesRegex(ExecutionError, "channels 1 to 8"):
                    mux.select(channel)
            self.assertIsNone(self.words_received(), "prylctl ran")

        def test_a_port_or_tool_that_cannot_be_used_raises_execution_error_and_runs_nothing(self):
            for remote in (False, True):
                for devnode, tool, why in [
                    (None, None, "not plugged in"),
                    ("/dev/ttyACM0\0; touch planted", None, "^The PRYL's device node .* holds a NUL byte$"),
                    ("/dev/ttyACM0", "/usr/bin/prylctl\0x", "^The tool .* holds a NUL byte$"),
                ]:
                    with self.subTest(remote=remote, devnode=devnode, tool=tool):
                        target, mux = self.target("/dev/ttyACM0", remote)
                        driver = pryl.PRYLMuxDriver(target, None, timeout=5)
                        driver.tool = tool or self.prylctl
                        target.activate(driver)
                        # As udev or the exporter reports it after the driver was made.
                        mux.avail = devnode is not None
                        if remote:
                            mux.devnode = devnode
                        else:
                            mux.device = Device(devnode) if devnode else None
                        with self.assertRaisesRegex(ExecutionError, why):
                            driver.off()
                        self.assertIsNone(self.words_received())
                        self.assertFalse(os.path.exists(f"{self.folder}/planted"), "a word ran on the host")

        def environment(self, power, tools=None, match="PRYL000000001"):
            """The target of an environment file with a LocalMux and the power driver's settings."""
            path = f"{self.folder}/env.yaml"
            with open(path, "w") as f:
                # JSON is YAML: the file holds what the test gives, escapes and all.
                json.dump({"targets": {"main": {"resources": {"LocalMux": {"match": {"ID_SERIAL_SHORT": match}}},
                                                "drivers": {"PRYLPowerDriver": power}}},
                           **({"tools": {"prylctl": tools}} if tools else {})}, f)
            target = Environment(path).get_target("main")
            mux = target.get_resource(LocalMux, wait_avail=False)
            mux.device, mux.avail = Device("/dev/ttyACM0"), True
            return target

        def test_power_driver_switches_its_channel_as_the_environment_says(self):
            tool = script(f"{self.folder}/the lab's prylctl", STAND_IN_PRYLCTL)
            for settings, call, words in [
                ({}, "on", ["select", "1"]),  # the default channel
                ({"channel": 6}, "on", ["select", "6"]),
                ({"channel": 6}, "off", ["off"]),
                ({}, "cycle", ["cycle", "1", "--delay", "1.000"]),
                ({"channel": 4, "delay": 0.5}, "cycle", ["cycle", "4", "--delay", "0.500"]),
                ({"channel": 4, "delay": 0.5}, "reset", ["cycle", "4", "--delay", "0.500"]),
            ]:
                with self.subTest(settings=settings, call=call):
                    target = self.environment(settings, tools=tool)
                    protocol = ResetProtocol if call == "reset" else PowerProtocol
                    getattr(target.get_driver(protocol), call)()
                    # Only the tool the environment names writes the words.
                    self.assertEqual(self.words_received(), ["--device", "/dev/ttyACM0", *words])
                    os.remove(self.words)
                    target.cleanup()

        def test_an_environment_with_a_nul_is_refused_when_it_is_read(self):
            for tools, match, why in [
                ("/usr/bin/prylctl\0; touch planted", "PRYL000000001", "^tools: prylctl: .* holds a NUL byte$"),
                (None, "PRYL000000001\0", "^PRYLMux: match ID_SERIAL_SHORT: .* holds a NUL byte$"),
                (None, "PRYL\0000000001", "holds a NUL byte"),
            ]:
                with self.subTest(tools=tools, match=match):
                    with self.assertRaises(InvalidConfigError) as raised:
                        self.environment({}, tools=tools, match=match)
                    self.assertRegex(raised.exception.msg, why)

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
    from pdudaemon import listener, pdurunner
    from pdudaemon.drivers.driver import FailedRequestException
    import pdudaemon_pryl

    # pdudaemon 1.x answers a request with its outcome; the releases before it answer every request
    # as accepted (Debian's builds of those call themselves 0.1 or 0.0.0).
    RELEASE = importlib.metadata.version("pdudaemon")
    ANSWERS = int(RELEASE.split(".")[0]) >= 1
    FAILED_JOB = "Failed to execute job"

    class Pdudaemon(StandIns):
        def pdu(self, **settings):
            return pdudaemon_pryl.PRYL("pryl-test", {"driver": "pryl", "prylctl": self.prylctl, **settings})

        @contextlib.contextmanager
        def logged(self):
            """The lines the daemon and the driver log meanwhile."""
            lines = []
            handler = logging.Handler(logging.INFO)
            handler.emit = lambda record: lines.append(record.getMessage())
            logger = logging.getLogger("pdud")
            level = logger.level
            logger.addHandler(handler)
            logger.setLevel(logging.INFO)
            try:
                yield lines
            finally:
                logger.removeHandler(handler)
                logger.setLevel(level)

        def outcome(self, pdu, request, port):
            """What one handling of a request came to: "done", or the failure it raised, with what
            was logged."""
            with self.logged() as lines:
                try:
                    pdu.handle(request, port)
                    result = "done"
                except FailedRequestException as error:
                    result = f"failed: {error}"
            return result, "\n".join(lines)

        def answer(self, request, port, **settings):
            """What the daemon answers an HTTP request for a PDU of driver pryl, served by its own
            runner, which finds the driver as the daemon does, with two tries; and the log."""
            config = {"driver": "pryl", "prylctl": self.prylctl, "retries": 2, "retrydelay": 0, **settings}
            args = listener.parse_http({"hostname": ["pryl-test"], "port": [str(port)]}, f"/power/control/{request}")
            # Without a driver that accepts "pryl" the daemon ends; before 1.x its runner sleeps 5 s
            # between tries.
            with self.logged() as lines, \
                    mock.patch("os._exit", side_effect=AssertionError("no driver accepted \"pryl\": pdudaemon ended")), \
                    mock.patch.object(pdurunner, "time", types.SimpleNamespace(sleep=lambda seconds: None)):
                runner = pdurunner.PDURunner(config, "pryl-test", 2, *[0] * ANSWERS)
                self.assertIsInstance(runner.driver, pdudaemon_pryl.PRYL)
                try:
                    answered = asyncio.run(listener.process_request(args, {"pdus": {"pryl-test": config}},
                                                                    types.SimpleNamespace(runners={"pryl-test": runner})))
                finally:
                    runner.executor.shutdown()
            return bool(answered), "\n".join(lines)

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

        def test_the_daemon_answers_as_its_release_does(self):
            """1.x: a request that failed or can never succeed is answered as failed. Before 1.x every
            request is answered as accepted: one that can never succeed is logged once and not
            tried again, one whose prylctl failed is tried again."""
            serial = {"serial": "PRYL000000001"}
            for settings, does, port, why, words in [
                (serial, "succeed", 9, "is not one of the PRYL's channels 1 to 8; refused", None),
                ({}, "succeed", 2, "name the PRYL with \"serial\" or \"device\"", None),
                (serial, "fail", 2, "ended with 3: prylctl: the port is in use", ["--serial", "PRYL000000001", "select", "2"]),
                (serial, "succeed", 2, None, ["--serial", "PRYL000000001", "select", "2"]),
            ]:
                with self.subTest(release=RELEASE, settings=settings, prylctl=does, port=port):
                    os.environ["PRYL_DO"] = does
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.words)
                    answered, logged = self.answer("on", port, **settings)
                    self.assertEqual(self.words_received(), words)
                    self.assertEqual(answered, not (why and ANSWERS), logged)
                    if why is None:
                        self.assertNotIn(FAILED_JOB, logged)
                    elif ANSWERS or words:
                        self.assertEqual(logged.count(FAILED_JOB), 2, logged)
                        self.assertIn(why, logged)
                    else:
                        self.assertNotIn(FAILED_JOB, logged)
                        # Once for the request, and for a PDU that names no PRYL once as it is made.
                        self.assertEqual(logged.count(why), 1 + (not settings), logged)

        def test_a_port_given_as_text_is_one_of_the_channels_or_refused(self):
            # Debian 13's HTTP listener hands the port on as text; Debian 12's would not take these.
            for port, words in [("0", None), ("1.0", None), ("", None), (" 7", ["--serial", "PRYL000000001", "select", "7"])]:
                with self.subTest(port=port):
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.words)
                    result, logged = self.outcome(self.pdu(serial="PRYL000000001"), "on", port)
                    self.assertEqual(self.words_received(), words)
                    if words:
                        self.assertEqual(result, "done")
                    else:
                        why = f"port {port!r} is not one of the PRYL's channels 1 to 8; refused"
                        self.assertEqual((result, logged.count(why)), (f"failed: PDU pryl-test: {why}", 0) if ANSWERS else ("done", 1))

        def test_the_daemons_way_of_answering_is_read_from_its_answer_to_a_failed_job(self):
            async def answers_the_outcome(args, config, daemon):
                return await daemon.runners[args.hostname].do_job_async(args.port, args.request)

            async def accepts(args, config, daemon):
                await daemon.runners[args.hostname].do_job_async(args.port, args.request)
                return True

            async def changed(args, config, daemon):
                raise TypeError("process_request() takes 2 positional arguments")

            for process_request, answers, why in [
                (answers_the_outcome, True, "answers a request with its outcome"),
                (accepts, False, "answers every request as accepted whatever happens"),
                (changed, False, "could not be told (TypeError: process_request() takes 2 positional arguments); taken as one that is OK"),
            ]:
                with self.subTest(process_request=process_request.__name__):
                    pdudaemon_pryl.failures_answered.cache_clear()
                    self.addCleanup(pdudaemon_pryl.failures_answered.cache_clear)
                    with mock.patch.object(listener, "process_request", process_request), self.logged() as lines:
                        self.pdu(serial="PRYL000000001")
                        self.pdu(serial="PRYL000000002")
                    self.assertEqual(pdudaemon_pryl.failures_answered(), answers)
                    self.assertEqual(len(lines), 1, lines)  # said once, when the first PDU is made
                    self.assertIn(why, lines[0])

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
            self.assertTrue(ended(self.child()), "prylctl's child outlived it")

        def child(self):
            with open(f"{self.words}.child") as f:
                return int(f.read())

        def test_the_request_ends_with_prylctl_whatever_it_left_holding_its_output(self):
            # The stand-in's child holds the output open and writes a line a minute later: a
            # request that waited for the output's end would log that line, and one that waited
            # for the limit would fail.
            os.environ["PRYL_DO"] = "linger"
            for status, says, result in [
                (0, "Operation successful", "done"),
                (3, "prylctl: the port is in use by another program", "failed: .* ended with 3: prylctl: the port is in use by another program$"),
            ]:
                with self.subTest(status=status):
                    os.environ.update(PRYL_EXIT=str(status), PRYL_SAYS=says)
                    # A group is ended while its leader is there, dead or not: once it is reaped,
                    # its id may be another's.
                    leaders = []
                    killpg = os.killpg
                    with mock.patch.object(pdudaemon_pryl, "TIMEOUT", 120), \
                            mock.patch("os.killpg", side_effect=lambda group, signal: (
                                leaders.append(os.path.exists(f"/proc/{group}")), killpg(group, signal))):
                        got, logged = self.outcome(self.pdu(serial="PRYL000000001"), "on", 1)
                    self.assertRegex(got, result)
                    self.assertIn(says, got + logged)
                    self.assertNotIn("late line", got + logged)
                    self.assertTrue(ended(self.child()), "prylctl's child outlived it")
                    self.assertEqual(leaders, [True], "the group was not ended, or not before prylctl was reaped")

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
