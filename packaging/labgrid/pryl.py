"""labgrid resource and drivers for the PRYL eight-channel USB multiplexer.

Name this file under ``imports:`` in an environment file. ``PRYLMux`` is a PRYL's USB serial port
on this host, found by udev (match it on ``ID_SERIAL_SHORT`` or ``ID_PATH``). A PRYL plugged into
another host is exported there as a ``USBFlashableDevice`` (see example-exporter.yaml), which a
client's place holds as a ``NetworkUSBFlashableDevice``. Both drivers bind to either resource and
run ``prylctl --device PORT`` on the host the PRYL is plugged into, through the resource's command
prefix (ssh for an exported PRYL), with a time limit, so a hung connection fails the step.

``PRYLMuxDriver`` selects a channel or switches all channels off. ``PRYLPowerDriver`` is a power
switch for one channel: on selects it, off switches all eight channels off, cycle is off, a delay
and on (``prylctl cycle``). The PRYL cannot be asked which channel is on.
"""
import subprocess

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.protocol import PowerProtocol
from labgrid.resource.udev import USBResource
from labgrid.step import step


@target_factory.reg_resource
@attr.s(eq=False)
class PRYLMux(USBResource):
    """The PRYLMux describes a PRYL's USB serial port, found via udev.

    Args:
        port (str): the port's device node, set by udev while the PRYL is plugged in
    """
    port = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def __attrs_post_init__(self):
        self.match['SUBSYSTEM'] = 'tty'
        self.match['@SUBSYSTEM'] = 'usb'
        self.match['ID_VENDOR_ID'] = '7a3e'
        self.match['ID_MODEL_ID'] = '4c19'
        super().__attrs_post_init__()

    def update(self):
        super().update()
        self.port = self.device.device_node if self.device is not None else None


@attr.s(eq=False)
class PRYLDriver(Driver):
    """What both drivers share: prylctl on the PRYL's host.

    Args:
        timeout (float): seconds one prylctl may take, the connection to its host included
    """
    bindings = {
        "mux": {"PRYLMux", "NetworkUSBFlashableDevice"},
    }
    timeout = attr.ib(default=120.0, validator=attr.validators.instance_of((int, float)))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        if self.target.env:
            self.tool = self.target.env.config.get_tool('prylctl') or 'prylctl'
        else:
            self.tool = 'prylctl'

    def _run(self, *args, waits=0.0):
        # A local PRYLMux names its port; an exported one arrives with the exporter's device node.
        port = self.mux.port if isinstance(self.mux, PRYLMux) else self.mux.devnode
        cmd = self.mux.command_prefix + [self.tool, "--device", port, *args]
        limit = self.timeout + waits
        try:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=limit, check=True)
        except subprocess.TimeoutExpired as e:
            raise ExecutionError(f"{' '.join(cmd)} did not end within {limit} s") from e
        except subprocess.CalledProcessError as e:
            # prylctl writes one line that says what went wrong.
            message = e.output.decode(errors='replace').replace('\r', '').strip()
            raise ExecutionError(message or f"{self.tool} ended with {e.returncode}") from e

    @staticmethod
    def _channel(channel):
        if isinstance(channel, bool) or not isinstance(channel, int) or not 1 <= channel <= 8:
            raise ExecutionError(f"Channel {channel!r} is not one of the PRYL's channels 1 to 8")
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
class PRYLPowerDriver(PRYLDriver, PowerProtocol):
    """The PRYLPowerDriver switches one channel of a PRYL as a power port. Off switches all eight
    channels off, so a PRYL serves one place.

    Args:
        channel (int): the channel, 1 to 8
        delay (float): seconds between off and on in cycle
    """
    channel = attr.ib(default=1, validator=attr.validators.in_(range(1, 9)))
    delay = attr.ib(default=1.0, validator=attr.validators.instance_of((int, float)))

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
        # labgrid-client's --delay sets the delay after the driver was made.
        self._run("cycle", self._channel(self.channel), "--delay", f"{self.delay:.3f}", waits=self.delay)

    @Driver.check_active
    def get(self):
        raise ExecutionError("The PRYL cannot be asked whether a channel is on: it reports no state")
