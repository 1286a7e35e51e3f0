function text = read_text (file)
  % The contents of FILE, or '' when a child did not write it.
  if (exist (file, 'file'))
    text = fileread (file);
  else
    text = '';
  end
end
