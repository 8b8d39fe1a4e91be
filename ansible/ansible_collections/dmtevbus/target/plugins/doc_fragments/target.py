# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.
"""The options every module of the collection shares: which target, and
how long and how often to try."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  host:
    description:
      - The target's host name or dotted IPv4 address.
      - Its service locator (TCP port 3580) is asked for the web server, as the C library's
        C(dmTEVBusOpenTarget) does.
      - Playbooks pass "{{ ansible_host | default(inventory_hostname) }}", so that each
        inventory host is one target.
    type: str
    required: true
  timeout:
    description:
      - Seconds that opening the target may take, and then each request to it.
      - A request that passes it fails with the status C(timed-out).
      - C(0) means no limit beyond the service locator's own bounds.
    type: float
    default: 30
requirements:
  - The C(dmtevbus) Python package and the dmTEVBus library (C(libdmTEVBus.so.1)) on the
    machine the module runs on (the controller, or the bench PC the task is delegated to).
    C(DMTEVBUS_LIBRARY) in the module's environment names another library file.
notes:
  - The module talks to the target from the machine it runs on; run it with
    C(ansible_connection=local) or delegate it to a bench PC near the targets.
  - Each module run opens its own target handle, so forks and hosts never share a connection.
  - A failure carries the library's C(status), C(status_name) and C(sentence), the words
    the C(dmtevbus) tool prints.
"""
