"""labgrid resources and driver for the PRYL eight-channel USB multiplexer.

Name this file under ``imports:`` in an environment file. ``PRYLMux`` is a PRYL's USB serial port
on this host, found by udev (match it on ``ID_SERIAL_SHORT`` or ``ID_PATH``); ``NetworkPRYLMux``
is one that a labgrid exporter offers on another host. ``PRYLMuxDriver`` selects a channel or
switches all channels off by running ``prylctl --device PORT`` on the host the PRYL is plugged
into, through the resource's command prefix (ssh for an exported PRYL).
"""
import subprocess

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.resource.remote import RemoteUSBResource
from labgrid.resource.udev import USBResource
from labgrid.step import step
from labgrid.util.helper import processwrapper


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


@target_factory.reg_resource
@attr.s(eq=False)
class NetworkPRYLMux(RemoteUSBResource):
    """The NetworkPRYLMux describes a PRYL's USB serial port on another host.

    Args:
        port (str): the port's device node on that host
    """
    port = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def __attrs_post_init__(self):
        self.timeout = 10.0
        super().__attrs_post_init__()


@target_factory.reg_driver
@attr.s(eq=False)
class PRYLMuxDriver(Driver):
    """The PRYLMuxDriver uses prylctl to select one of the PRYL's eight channels or to switch
    them all off.

    Args:
        bindings (dict): driver to use with prylctl
    """
    bindings = {
        "mux": {"PRYLMux", "NetworkPRYLMux"},
    }

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        if self.target.env:
            self.tool = self.target.env.config.get_tool('prylctl') or 'prylctl'
        else:
            self.tool = 'prylctl'

    def _run(self, *args):
        cmd = self.mux.command_prefix + [self.tool, "--device", self.mux.port, *args]
        try:
            processwrapper.check_output(cmd)
        except subprocess.CalledProcessError as e:
            # prylctl writes one line that says what went wrong.
            message = e.output.decode(errors='replace').replace('\r', '').strip()
            raise ExecutionError(message or f"{self.tool} ended with {e.returncode}") from e

    @Driver.check_active
    @step(title='prylmux_select', args=['channel'])
    def select(self, channel):
        if not isinstance(channel, int) or not 1 <= channel <= 8:
            raise ExecutionError(f"Channel {channel!r} is not one of the PRYL's channels 1 to 8")
        self._run("select", str(channel))

    @Driver.check_active
    @step(title='prylmux_off')
    def off(self):
        self._run("off")
