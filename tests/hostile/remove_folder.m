function remove_folder (folder)
  % Removes a child's scratch folder and everything in it, without asking.
  confirm_recursive_rmdir (false);
  rmdir (folder, 's');
end
