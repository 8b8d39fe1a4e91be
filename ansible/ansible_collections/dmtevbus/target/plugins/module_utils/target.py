# -*- coding: utf-8 -*-
# Copyright (C) 2026 the dmTEVBus developers. All rights reserved.
"""What the collection's modules share: the common options, opening the
target, retries and failures told in the library's words."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import contextlib
import traceback

from ansible.module_utils.basic import missing_required_lib

try:
    import dmtevbus
except ImportError:
    dmtevbus = None
    IMPORT_ERROR = traceback.format_exc()
else:
    IMPORT_ERROR = None

TARGET_ARGUMENTS = dict(
    host=dict(type="str", required=True),
    timeout=dict(type="float", default=30.0),
)
RETRIES_ARGUMENT = dict(type="int", default=0)


def start(module):
    """Checks what every module needs before it sends anything."""
    if dmtevbus is None:
        module.fail_json(msg=missing_required_lib("dmtevbus"), exception=IMPORT_ERROR)
    if module.params["timeout"] < 0:
        module.fail_json(msg="timeout must be 0 or more seconds, not %s" % module.params["timeout"])
    if module.params.get("retries", 0) < 0:
        module.fail_json(msg="retries must be 0 or more, not %d" % module.params["retries"])


def status_fields(error):
    """The library's words for one failure, as a result carries them."""
    return dict(status=error.status, status_name=error.status_name, sentence=error.sentence)


def attempt_fields(attempt):
    """One earlier flash attempt as a result carries it: its stage, the words
    sent and what failed."""
    return dict(vars(attempt))


def report_fields(report):
    """The library's report of a flash, as a result carries it: where it
    ended, the words sent and the first failure."""
    fields = dict(stage=report.stage, words_sent=report.words_sent)
    if report.first_failure != 0:
        fields["first_failure"] = dict(
            stage=report.first_failure_stage,
            status=report.first_failure,
            status_name=report.first_failure_name,
            http_status=report.first_failure_http_status,
        )
    return fields


def fail(module, error, **result):
    """Ends the module with a library failure, its status name and sentence."""
    result.update(status_fields(error))
    module.fail_json(msg="%s: %s" % (module.params["host"], error), **result)


def open_target(module, **result):
    """The target handle for the module's host, or the module's end."""
    host = module.params["host"]
    try:
        # 0: no limit beyond the locator's own bounds, as in the package.
        return dmtevbus.Target(host, timeout=module.params["timeout"])
    except dmtevbus.DmTEVBusError as error:
        fail(module, error, **result)
    except (ValueError, TypeError) as error:
        # A host text or a time limit the package refuses before sending.
        module.fail_json(msg="cannot open the target at %r: %s" % (host, error), **result)
    except OSError as error:
        # The library itself did not load.
        module.fail_json(
            msg="cannot load the dmTEVBus library (%s); install it, or name the file in %s"
            % (error, dmtevbus.LIBRARY_VARIABLE),
            **result
        )


@contextlib.contextmanager
def opened(module, result):
    """The target handle for the module's host, open for the block. A library
    failure inside it ends the module with ``result`` as it stands then."""
    target = open_target(module, **result)
    try:
        with target:
            yield target
    except dmtevbus.DmTEVBusError as error:
        fail(module, error, **result)


def repeat(call, retries):
    """``call()``, tried again up to ``retries`` times after a failed request.

    A refusal by the target or a reply that does not decode would only come
    again, so those end it at once.
    """
    attempt = 0
    while True:
        try:
            return call()
        except (dmtevbus.TargetRefusedError, dmtevbus.InvalidReplyError):
            raise
        except dmtevbus.DmTEVBusError:
            attempt += 1
            if attempt > retries:
                raise


UINT32_MAX = 0xFFFFFFFF


def check_words(module, words):
    """Refuses, before anything is sent, a number the protocol cannot carry:
    ``words`` are (name, number) pairs, each an unsigned 32-bit word."""
    for name, number in words:
        if number is not None and not 0 <= number <= UINT32_MAX:
            module.fail_json(msg="%s must be from 0 to %d, not %d" % (name, UINT32_MAX, number))
