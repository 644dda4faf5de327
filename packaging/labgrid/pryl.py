"""labgrid resource and drivers for the PRYL eight-channel USB multiplexer.

Name this file under ``imports:`` in an environment file. ``PRYLMux`` is a PRYL's USB serial port
on this host, found by udev (match it on ``ID_SERIAL_SHORT`` or ``ID_PATH``). A PRYL plugged into
another host is exported there as a ``USBFlashableDevice`` (see example-exporter.yaml), which a
client's place holds as a ``NetworkUSBFlashableDevice``. Both kinds carry the port's ``devnode``,
and both drivers bind to either and run ``prylctl --device DEVNODE`` on the host the PRYL is
plugged into, through the resource's command prefix (ssh for an exported PRYL, each word quoted
for the remote shell), with a time limit, so a hung connection fails the step.

``PRYLMuxDriver`` selects a channel or switches all channels off. ``PRYLPowerDriver`` is a power
switch for one channel, and so a reset: on selects it, off switches all eight channels off, cycle
is off, a delay and on (``prylctl cycle``). The PRYL cannot be asked which channel is on.
"""
import logging
import math
import shlex
import subprocess

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.driver.powerdriver import PowerResetMixin
from labgrid.exceptions import InvalidConfigError
from labgrid.factory import target_factory
from labgrid.protocol import PowerProtocol
from labgrid.resource.udev import USBResource
from labgrid.step import step

# prylctl's longest delay for cycle; a time limit of a day is past anything a step may take.
LONGEST_DELAY = 3600
LONGEST_TIMEOUT = 86400


@target_factory.reg_resource
@attr.s(eq=False)
class PRYLMux(USBResource):
    """The PRYLMux describes a PRYL's USB serial port, found via udev as prylctl takes it (the
    cdc_acm driver, the PRYL's IDs). Its ``devnode`` is the port's device node while the PRYL is
    plugged in, None otherwise."""

    def __attrs_post_init__(self):
        self.match['SUBSYSTEM'] = 'tty'
        self.match['@SUBSYSTEM'] = 'usb'
        self.match['ID_VENDOR_ID'] = '7a3e'
        self.match['ID_MODEL_ID'] = '4c19'
        self.match['ID_USB_DRIVER'] = 'cdc_acm'
        for key, value in self.match.items():
            problem = nul_problem(f"PRYLMux: match {key}:", str(value))
            if problem:
                raise InvalidConfigError(problem)
        super().__attrs_post_init__()

    @property
    def devnode(self):
        return self.device.device_node if self.device is not None else None


def shown(value):
    """value for a message: an integer too long to print is told by its size."""
    if isinstance(value, int) and value.bit_length() > 64:
        return f"an integer of {value.bit_length()} bits"
    return repr(value)


def seconds_problem(value, longest):
    """What is wrong with value as a number of seconds up to longest, or None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or isinstance(value, float) and not math.isfinite(value):
        return f"{shown(value)} is not a number of seconds"
    # An integer is compared as it is: one too large for a float is out of range, not an error.
    if not 0 < value <= longest:
        return f"{shown(value)} is not a number of seconds above 0 and up to {longest}"
    return None


def channel_problem(value):
    """What is wrong with value as one of the PRYL's channels, or None."""
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= 8:
        return f"Channel {shown(value)} is not one of the PRYL's channels 1 to 8"
    return None


def validated(problem_of):
    """An attrs validator from a function that says what is wrong with a value: labgrid's error
    for an environment it cannot use."""
    def validator(instance, attribute, value):
        problem = problem_of(value)
        if problem:
            raise InvalidConfigError(f"{attribute.name}: {problem}")
    return validator


def nul_problem(what, word):
    """What is wrong with word as one argument of a command, or None: a NUL ends it."""
    return f"{what} {word!r} holds a NUL byte" if "\0" in word else None


def on_host(resource, words):
    """The command that runs words on the host the resource's PRYL is plugged into. labgrid's ssh
    prefix hands the remote shell one line, so each word is quoted to stay one word there, as
    labgrid's own wrap_command does (labgrid 0.4.1 has none: there the same is done here)."""
    if hasattr(resource, "wrap_command"):
        return resource.wrap_command(words)
    prefix = resource.command_prefix
    return prefix + [shlex.quote(word) for word in words] if prefix else list(words)


@attr.s(eq=False)
class PRYLDriver(Driver):
    """What both drivers share: prylctl on the PRYL's host.

    Args:
        timeout (float): seconds one prylctl may take, the connection to its host included
    """
    bindings = {
        "mux": {"PRYLMux", "NetworkUSBFlashableDevice"},
    }
    timeout = attr.ib(default=120.0, validator=validated(lambda value: seconds_problem(value, LONGEST_TIMEOUT)))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        # labgrid 0.4.1's drivers have no logger of their own.
        if getattr(self, "logger", None) is None:
            self.logger = logging.getLogger(f"{self.__class__.__name__}({self.target.name})")
        if self.target.env:
            self.tool = self.target.env.config.get_tool('prylctl') or 'prylctl'
        else:
            self.tool = 'prylctl'
        problem = nul_problem("tools: prylctl:", self.tool)
        if problem:
            raise InvalidConfigError(problem)

    def _run(self, *args, waits=0.0):
        port = self.mux.devnode
        if port is None or not self.mux.avail:
            raise ExecutionError("The PRYL is not plugged in: its port has no device node")
        # The node comes from udev or an exporter after the environment was read, and the tool
        # and the time limit may have been set since.
        timeout = seconds_problem(self.timeout, LONGEST_TIMEOUT)
        problem = nul_problem("The PRYL's device node", port) or nul_problem("The tool", self.tool) or \
            timeout and f"timeout: {timeout}"
        if problem:
            raise ExecutionError(problem)
        cmd = on_host(self.mux, [self.tool, "--device", port, *args])
        limit = self.timeout + waits
        try:
            done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=limit, check=True)
        except subprocess.TimeoutExpired as e:
            raise ExecutionError(f"{shlex.join(cmd)} did not end within {limit} s") from e
        except subprocess.CalledProcessError as e:
            # prylctl writes one line that says what went wrong.
            raise ExecutionError(self._text(e.output) or f"{self.tool} ended with {e.returncode}") from e
        except OSError as e:
            raise ExecutionError(f"{cmd[0]} could not be started: {e}") from e
        self.logger.debug("%s: %s", shlex.join(cmd), self._text(done.stdout))

    @staticmethod
    def _text(output):
        return output.decode(errors='replace').replace('\r', '').strip()

    @staticmethod
    def _channel(channel):
        problem = channel_problem(channel)
        if problem:
            raise ExecutionError(problem)
        return str(channel)


@target_factory.reg_driver
@attr.s(eq=False)
class PRYLMuxDriver(PRYLDriver):
    """The PRYLMuxDriver uses prylctl to select one of the PRYL's eight channels or to switch
    them all off."""

    @Driver.check_active
    @step(title='prylmux_select', args=['channel'])
    def select(self, channel):
        self._run("select", self._channel(channel))

    @Driver.check_active
    @step(title='prylmux_off')
    def off(self):
        self._run("off")


@target_factory.reg_driver
@attr.s(eq=False)
class PRYLPowerDriver(PRYLDriver, PowerResetMixin, PowerProtocol):
    """The PRYLPowerDriver switches one channel of a PRYL as a power port, and resets by a cycle.
    Off switches all eight channels off, so a PRYL serves one place.

    Args:
        channel (int): the channel, 1 to 8
        delay (float): seconds between off and on in cycle, up to 3600
    """
    channel = attr.ib(default=1, validator=validated(channel_problem))
    delay = attr.ib(default=1.0, validator=validated(lambda value: seconds_problem(value, LONGEST_DELAY)))

    @Driver.check_active
    @step(title='prylpower_on')
    def on(self):
        self._run("select", self._channel(self.channel))

    @Driver.check_active
    @step(title='prylpower_off')
    def off(self):
        self._run("off")

    @Driver.check_active
    @step(title='prylpower_cycle')
    def cycle(self):
        # labgrid-client's --delay sets the delay after the driver was made, past its validator.
        problem = seconds_problem(self.delay, LONGEST_DELAY)
        if problem:
            raise ExecutionError(f"delay: {problem}")
        self._run("cycle", self._channel(self.channel), "--delay", f"{self.delay:.3f}", waits=self.delay)

    @Driver.check_active
    def get(self):
        raise ExecutionError("The PRYL cannot be asked whether a channel is on: it reports no state")
