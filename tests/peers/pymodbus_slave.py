#!/usr/bin/python3
"""A Modbus slave written by others (pymodbus) serving the controller's
register map, for tests of the host's own framing against an outside stack.

    pymodbus_slave.py rtu PORT UNIT     an RTU slave on a serial port
    pymodbus_slave.py tcp UNIT          a TCP slave on a free loopback port

Prints "ready PORT" on standard error once it serves (for TCP the port it
bound). Every register of the map holds register_value(address). A read
whose first register holds one of FAULTS is answered wrongly on purpose:
a bad checksum, from another unit, or one register short; a read outside
the map gets exception 2, and a request to another unit no answer."""

import asyncio
import sys

from pymodbus.datastore import (ModbusServerContext, ModbusSlaveContext,
                                ModbusSparseDataBlock)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer

BAD_CRC, OTHER_UNIT, SHORT = 0xBAD1, 0xBAD2, 0xBAD3
FAULTS = {100: BAD_CRC, 101: OTHER_UNIT, 102: SHORT}


def register_value(address):
    """What the slave serves at `address`: different at every address."""
    return (address * 7 + 3) % 10000


def register_map():
    """The controller's map: the global block, units 1-15, meters 1-10."""
    addresses = list(range(0, 14))
    for unit in range(1, 16):
        addresses += range(unit * 256 + 16, unit * 256 + 46)
    for meter in range(1, 11):
        addresses += range((meter + 15) * 256, (meter + 15) * 256 + 12)
    values = {a: register_value(a) for a in addresses}
    for address, fault in FAULTS.items():
        values[address] = fault
        values[address + 1] = register_value(address + 1)
    return values


def faulty(framer):
    """The framer, answering the fault registers wrongly."""

    class Faulty(framer):
        def buildPacket(self, message):
            fault = None
            registers = getattr(message, "registers", None)
            if message.function_code == 3 and registers:
                fault = registers[0]
            if fault == OTHER_UNIT:
                message.unit_id += 1
            if fault == SHORT:
                message.registers = registers[:-1]
            packet = super().buildPacket(message)
            if fault == BAD_CRC and framer is ModbusRtuFramer:
                packet = packet[:-1] + bytes([packet[-1] ^ 0x5A])
            return packet

    return Faulty


async def serve(kind, args):
    unit = int(args[-1])
    store = ModbusSlaveContext(hr=ModbusSparseDataBlock(register_map()), zero_mode=True)
    context = ModbusServerContext(slaves={unit: store}, single=False)
    if kind == "rtu":
        server = await StartAsyncSerialServer(
            context=context, framer=faulty(ModbusRtuFramer), port=args[0], baudrate=9600,
            ignore_missing_slaves=True, defer_start=True)
        await server.start()
        where = args[0]
        forever = server.serve_forever()
    else:
        server = await StartAsyncTcpServer(
            context=context, framer=faulty(ModbusSocketFramer), address=("127.0.0.1", 0),
            ignore_missing_slaves=True, defer_start=True)
        forever = asyncio.ensure_future(server.serve_forever())
        while server.server is None:
            await asyncio.sleep(0.01)
        where = str(server.server.sockets[0].getsockname()[1])
    print("ready " + where, file=sys.stderr, flush=True)
    await forever


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1], sys.argv[2:]))
