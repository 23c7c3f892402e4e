# Predictions with checked model folders, registered models of the file tracking store, and model builds.

import os
import re

from ._common import home_dir, NODE_HOME_PATH


def _sha256_of(path):
    import hashlib
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def _read_json(path):
    import json
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _checked_model(folder):
    # Fitted models are pickles and run code when loaded: only a finished folder whose every file matches the
    # SHA-256 its model.json records.
    unusable = 'This model cannot be used: '
    record = _read_json(os.path.join(folder, 'model.json'))
    if record is None:
        raise ValueError(unusable + 'the folder holds no model record')
    if not isinstance(record, dict) or record.get('finished') is not True:
        raise ValueError(unusable + 'the model build did not finish')
    files = record.get('files') or {}
    if 'model.joblib' not in files:
        raise ValueError(unusable + 'the folder holds no fitted model')
    for name, want in files.items():
        path = os.path.join(folder, *name.split('/'))
        if os.path.realpath(path) != path or not os.path.isfile(path):
            raise ValueError(unusable + 'a file of the model is missing')
        if _sha256_of(path) != want:
            raise ValueError(unusable + 'a file of the model was changed')
    return record


def model_folder(model_dir, here):
    # A model folder of this home: under its models/, reached without symlinks, checked as above.
    unusable = 'This model cannot be used: '
    prefix = NODE_HOME_PATH + '/models/'
    rel = model_dir[len(prefix):] if model_dir.startswith(prefix) else ''
    parts = rel.split('/')
    if not rel or any(p in ('', '.', '..') or '\\' in p or '\0' in p for p in parts):
        raise ValueError(unusable + 'the folder is not a model folder of this home')
    home = os.path.realpath(str(home_dir(here)))
    folder = os.path.join(home, 'models', *parts)
    if os.path.realpath(folder) != folder or not os.path.isdir(folder):
        raise ValueError(unusable + 'the folder is not a model folder of this home')
    return folder, _checked_model(folder)


def _predict_with(df, folder, record, features, columns, new_column):
    columns = list(columns or [])
    used = [columns[i] if i < len(columns) else '' for i in range(len(features))]
    missing = [f for f, c in zip(features, used) if not c or c not in df.columns]
    if missing:
        raise ValueError('Missing features: ' + ', '.join(missing))
    import vnt_models
    problem_type = (record.get('model_config') or {}).get('problem_type', '')
    return vnt_models.predict(df.copy(), os.path.join(folder, 'model.joblib'), record['files']['model.joblib'],
                              list(features), used, new_column, problem_type)


def predict(df, model_dir, features, columns, new_column, here):
    # The worker's prediction: vnt_models.py (shipped beside this file) on a checked model folder.
    folder, record = model_folder(model_dir, here)
    return _predict_with(df, folder, record, features, columns, new_column)


# ---- registered models: the file tracking store the worker keeps (<store>/<short name>/<N>/ with meta.json)

TRACKING_URI_ENV = 'VANTORA_TRACKING_URI'
_NUMBER = re.compile(r'[0-9]+')


def tracking_store(here):
    # The store VANTORA_TRACKING_URI names ("file:<absolute folder>"), else the home's own.
    text = os.environ.get(TRACKING_URI_ENV, '').strip()
    if not text:
        return os.path.join(os.path.realpath(str(home_dir(here))), '.vantora', 'registry')
    scheme, colon, rest = text.partition(':')
    if not colon or scheme.lower() != 'file':
        # The address may hold a database password: only its scheme is named.
        shown = scheme if colon and re.fullmatch(r'[A-Za-z][A-Za-z0-9+.-]{0,31}', scheme) else '(no scheme)'
        raise ValueError('Tracking server %s is not supported by the exported code' % shown)
    path = rest
    if path.startswith('//'):
        from urllib.parse import unquote, urlparse
        path = unquote(urlparse(text).path)
    if not path.startswith('/') or '\0' in path or '..' in path.split('/'):
        raise ValueError('A file tracking store needs an absolute folder path')
    path = os.path.normpath(path)
    if os.path.realpath(path) != path:
        raise ValueError("The tracking store's path may not pass through a symbolic link")
    return path


def _versions(model_root):
    # (number, folder, meta) of the versions that have a meta.json, lowest first.
    out = []
    try:
        names = os.listdir(model_root)
    except OSError:
        return out
    for name in names:
        folder = os.path.join(model_root, name)
        if not _NUMBER.fullmatch(name) or str(int(name)) != name or int(name) <= 0:
            continue
        if os.path.islink(folder) or not os.path.isdir(folder):
            continue
        meta = _read_json(os.path.join(folder, 'meta.json'))
        if isinstance(meta, dict):
            out.append((int(name), folder, meta))
    out.sort(key=lambda v: v[0])
    return out


def _newest_in_stage(versions, stage):
    best = None
    for v in versions:
        if not stage or str(v[2].get('stage', '')).lower() == stage:
            best = v
    return best


def _model_name_of(folder):
    record = _read_json(os.path.join(folder, 'model.json'))
    config = record.get('model_config') if isinstance(record, dict) else None
    return str(config.get('model_name', '')) if isinstance(config, dict) else ''


def registered_folder(store, model_uri, short_name):
    # "models:/<name>/<latest|production|staging|N>" or "runs:/<run id>/model", read as the worker reads them.
    uri = model_uri.strip()
    form = 'A model URI reads models:/<name>/<version> or runs:/<run id>/model'
    if uri.startswith('runs:/'):
        parts = uri[len('runs:/'):].split('/')
        if len(parts) != 2 or not parts[0] or parts[1] != 'model':
            raise ValueError("A run's model URI reads runs:/<run id>/model")
        try:
            roots = sorted(os.listdir(store))
        except OSError:
            roots = []
        for root in roots:
            if os.path.islink(os.path.join(store, root)):
                continue
            for v in _versions(os.path.join(store, root)):
                if str(v[2].get('run_id', '')) == parts[0]:
                    return v[1]
        raise ValueError('Model run %s is not in the tracking store' % parts[0])
    if not uri.startswith('models:/'):
        raise ValueError(form)
    rest = uri[len('models:/'):]
    slash = rest.rfind('/')
    if slash <= 0 or slash == len(rest) - 1:
        raise ValueError(form)
    name, which = rest[:slash], rest[slash + 1:]
    versions = _versions(os.path.join(store, short_name))
    if not versions or _model_name_of(versions[-1][1]).casefold() != name.casefold():
        raise ValueError('Model %s is not in the tracking store' % name)
    lower = which.lower()
    if lower == 'latest':
        v = _newest_in_stage(versions, '')
    elif lower in ('production', 'staging'):
        v = _newest_in_stage(versions, lower)
    else:
        v = next((x for x in versions if _NUMBER.fullmatch(which) and x[0] == int(which)), None)
    if v is None:
        raise ValueError('Model %s version %s is not in the tracking store' % (name, which))
    return v[1]


def _conf_features(path):
    # The feature names of a model.conf ([features] f1, f2, ... until the first gap).
    import configparser
    conf = configparser.ConfigParser(interpolation=None, delimiters=('=',), strict=False)
    try:
        with open(path, encoding='utf-8') as f:
            conf.read_file(f)
    except (OSError, configparser.Error):
        raise ValueError('This model cannot be used: its model.conf cannot be read')
    features = []
    while conf.has_option('features', 'f%d' % (len(features) + 1)):
        features.append(conf.get('features', 'f%d' % (len(features) + 1)))
    return features


def predict_registered(df, model_uri, short_name, columns, new_column, here):
    # A prediction with a registered model: the version the URI names when the code runs.
    folder = registered_folder(tracking_store(here), model_uri, short_name)
    record = _checked_model(folder)
    return _predict_with(df, folder, record, _conf_features(os.path.join(folder, 'model.conf')), columns, new_column)


# ---- model builds: what the worker's build step writes

def _one_line(text):
    t = str(text or '').replace('\r\n', ' ').replace('\n', ' ').replace('\r', ' ')
    return t.strip()


def model_conf_text(config, features):
    # model.conf in the form the worker writes and reads: [model] and numbered [features] keys.
    lines = ['[model]',
             'name = ' + _one_line(config.get('model_name')),
             'desc = ' + _one_line(config.get('model_desc')),
             'contact = ' + _one_line(config.get('user_name')),
             'predicted_label_name = ' + _one_line(config.get('target'))]
    if config.get('model_dir'):
        lines.append('model_dir = ' + _one_line(config['model_dir']))
    lines += ['', '[features]']
    for i, f in enumerate(features, start=1):
        lines += ['f%d = %s' % (i, _one_line(f)), 'h%d = ' % i]
    return '\n'.join(lines) + '\n'


def _write_text(path, text):
    with open(path + '.part', 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(path + '.part', path)


def _finish_folder(folder, config):
    # model.json: finished, the filled settings and the SHA-256 of every other file (symlinks never followed).
    import json
    files = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
        for name in filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder).replace(os.sep, '/')
            if rel != 'model.json' and not os.path.islink(path) and os.path.isfile(path):
                files[rel] = _sha256_of(path)
    _write_text(os.path.join(folder, 'model.json'),
                json.dumps({'finished': True, 'model_config': config, 'files': files}, indent=4, ensure_ascii=False))


def _new_version_folder(root):
    # v1, v2, ... by exclusive mkdir: two builds never share a version.
    os.makedirs(root, exist_ok=True)
    if os.path.realpath(root) != root:
        raise ValueError('The model folder may not pass through a symbolic link')
    numbers = [int(m.group(1)) for m in (re.fullmatch(r'v([0-9]{1,9})', e) for e in os.listdir(root)) if m]
    highest = max(numbers, default=0)
    for n in range(highest + 1, highest + 1000):
        try:
            os.mkdir(os.path.join(root, 'v%d' % n))
        except FileExistsError:
            continue
        return 'v%d' % n
    raise RuntimeError('The model folder cannot be made')


def build_model(df, config_json, short_name, here):
    # The worker's build step: a new version under the home's models/, built by the vnt_models.py beside this
    # file, then model.conf and the finished record. A build that fails stops the run with its errors and
    # leaves its folder unfinished (never used); the frame passes on unchanged.
    import json
    import shutil
    import uuid
    import vnt_models
    config = json.loads(config_json)
    home = os.path.realpath(str(home_dir(here)))
    root = os.path.join(home, 'models', short_name)
    version = _new_version_folder(root)
    folder = os.path.join(root, version)
    config.update(model_dir=NODE_HOME_PATH + '/models/' + short_name + '/' + version, short_model_name=short_name,
                  version_name=version, state='')
    shutil.copyfile(os.path.join(os.path.dirname(os.path.abspath(here)), 'vnt_models.py'),
                    os.path.join(folder, 'vnt_models.py'))
    out = vnt_models.build(df, config, folder)
    if not out['errors']:
        vnt_models.write_notebook(folder, config, '')
    progress = os.path.join(folder, vnt_models.PROGRESS_FILE)
    if os.path.exists(progress):
        os.remove(progress)
    config.update(errors=out['errors'], score=out.get('score'), model_signature_json=out.get('model_signature_json', ''),
                  state='COMPLETED', percent_complete=100)
    if out['errors']:
        raise ValueError(out['errors'])
    if config.get('build_for_excel'):
        config['excel_errors'] = out.get('excel_errors') or ''
        config['excel_score'] = out.get('excel_score')
        described = _read_json(os.path.join(folder, vnt_models.EXCEL_FILE))
        if not config['excel_errors'] and isinstance(described, dict):
            try:
                vnt_models.write_workbook(os.path.join(folder, 'model.xlsx'), described)
            except ImportError:
                config['excel_errors'] = 'The spreadsheet model needs the xlsxwriter Python package'
            except Exception as exc:
                config['excel_errors'] = 'The spreadsheet model could not be written: %s' % exc
    _write_text(os.path.join(folder, 'model.conf'), model_conf_text(config, out.get('features') or []))
    if config.get('log_experiments'):
        config['log_exp_id'] = uuid.uuid4().hex
        config['log_exp_full_final_run_id'] = uuid.uuid4().hex
        import time
        run = {'experiment_id': config['log_exp_id'],
               'experiment_name': config.get('log_exp_name') or config.get('model_name'),
               'full_final_run_id': config['log_exp_full_final_run_id'], 'score': config.get('score'),
               'created_ms': int(time.time() * 1000)}
        _write_text(os.path.join(folder, 'experiments', 'run.json'), json.dumps(run, indent=4))
    _finish_folder(folder, config)
    return df
